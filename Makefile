# quillmoor: developer commands.
#   make demo   install what is needed, install the package, show a forest
#   make test   engine tests (ctest) and R tests (testthat), then a total line
#   make bench  benchmarks against randomForest and scikit-learn
#   make check  R CMD check of the built package (no error, no warning)
#   make sanitize  engine tests under ASan/UBSan and TSan, text loaders fuzzed,
#               damaged saved forests through the package built with ASan/UBSan
#   make valgrind  the package's requests under valgrind, then make memcheck
#   make memcheck  200 train-and-predict calls keep the R session's memory flat
#   make digest-check  grown forests, predictions and importance bit for bit as
#               recorded (bench/engine/digests.txt, bench/digests.txt), also
#               with the engine built for fused multiply-adds (-march=x86-64-v3,
#               or -mavx2 -mfma where the CPU lists only part of that level)
#   make format-check  C++ files whose layout differs from .clang-format,
#               reported, nothing changed (SINCE=<commit>: only the files
#               changed since that commit); make format rewrites them all
#   make figures  the README's pictures (man/figures/), drawn by tools/figures.R
#   make slurm-check  a one-node Slurm started on this machine runs the
#               README's Slurm lines, an interrupted call, a cancelled job and
#               a distributed prediction (tools/slurm-check.sh)
SHELL := /bin/bash
.DEFAULT_GOAL := test

BUILD_DIR := build
ENGINE_BUILD := $(BUILD_DIR)/engine
R_LIB := $(abspath $(BUILD_DIR)/rlib)
JOBS ?= 2

DEPS := r-base-dev r-cran-rcpp r-cran-rcppeigen r-cran-matrix r-cran-testthat r-cran-roxygen2 \
        r-cran-future r-cran-caret cmake g++ libgtest-dev
BENCH_DEPS := r-cran-randomforest r-cran-mlbench python3-sklearn
# clang++ and its libFuzzer runtime for the loader fuzzer; gcc's sanitizer
# runtimes come with g++.
SANITIZE_DEPS := clang libclang-rt-14-dev
VALGRIND_DEPS := valgrind
FORMAT_DEPS := clang-format
# A local Slurm (controller, node daemon, munge) and the futures that run as
# its jobs.
SLURM_DEPS := slurm-wlm munge r-cran-future.batchtools

.PHONY: check deps bench-deps sanitize-deps install engine-tests r-tests test demo bench docs clean sanitize \
        valgrind-deps valgrind memcheck digest-check figures slurm-deps slurm-check \
        format-deps format-check format

deps:
	@tools/apt-install.sh $(DEPS)

bench-deps: deps
	@tools/apt-install.sh $(BENCH_DEPS)

sanitize-deps: deps
	@tools/apt-install.sh $(SANITIZE_DEPS)

valgrind-deps: deps
	@tools/apt-install.sh $(VALGRIND_DEPS)

format-deps:
	@tools/apt-install.sh $(FORMAT_DEPS)

slurm-deps: deps
	@tools/apt-install.sh $(SLURM_DEPS)

# Installs the package into a private library under build/ (and, with
# SYSTEM=1, into R's site library).
install: deps
	@mkdir -p $(R_LIB)
	@find src -name '*.o' -delete -o -name '*.so' -delete
	MAKEFLAGS=-j$(JOBS) R CMD INSTALL --no-multiarch --library=$(R_LIB) .
	@if [ "$(SYSTEM)" = "1" ]; then MAKEFLAGS=-j$(JOBS) R CMD INSTALL --no-multiarch . ; fi
	@find src -name '*.o' -delete -o -name '*.so' -delete

engine-tests: deps
	cmake -S . -B $(ENGINE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
	cmake --build $(ENGINE_BUILD) -j$(JOBS)
	cd $(ENGINE_BUILD) && ctest --output-on-failure -j$(JOBS) | tee ctest.log

r-tests: install
	R_LIBS=$(R_LIB) Rscript tools/run-r-tests.R $(BUILD_DIR)/r-tests.counts

test: deps
	@tools/run-all-tests.sh $(MAKE) $(ENGINE_BUILD) $(BUILD_DIR)

# The install log goes under build/, which a fresh clone does not have yet.
demo: deps
	@mkdir -p $(BUILD_DIR)
	@$(MAKE) --no-print-directory install > $(BUILD_DIR)/demo-install.log 2>&1 || \
	  { cat $(BUILD_DIR)/demo-install.log; exit 1; }
	R_LIBS=$(R_LIB) Rscript tools/demo.R

bench: bench-deps install
	R_LIBS=$(R_LIB) bench/run.sh

# Builds under build/asan, build/tsan, build/fuzz and build/asan-r; FUZZ_SECONDS
# sets the fuzzing time (default 60), CAMPAIGN_FORESTS the number of damaged
# saved forests (default 200).
sanitize: sanitize-deps
	JOBS=$(JOBS) BUILD_DIR=$(BUILD_DIR) tools/sanitize.sh

# No definite leak and no memory error from the package under valgrind
# (build/valgrind holds the log), then the memory check.
valgrind: valgrind-deps install
	R_LIBS=$(R_LIB) tools/valgrind.sh $(BUILD_DIR)/valgrind
	R_LIBS=$(R_LIB) Rscript tools/memory-check.R

# The results gate: any difference from the recorded digests fails it.
digest-check: install
	R_LIBS=$(R_LIB) JOBS=$(JOBS) BUILD_DIR=$(BUILD_DIR) tools/digest-check.sh

# Starts munged, slurmctld and slurmd (state under build/slurm) and stops
# them at the end; fails where they cannot run.
slurm-check: slurm-deps install
	R_LIBS=$(R_LIB) tools/slurm-check.sh $(BUILD_DIR)

format-check: format-deps
	tools/format-check.sh $(SINCE)

format: format-deps
	tools/format-check.sh --apply

memcheck: install
	R_LIBS=$(R_LIB) Rscript tools/memory-check.R

check: deps
	MAKEFLAGS=-j$(JOBS) tools/check-package.sh $(BUILD_DIR)/check

docs: deps
	Rscript -e 'roxygen2::roxygenise(roclets = c("rd", "namespace"), load_code = "source")'

# The README's pictures, drawn by the installed package.
figures: install
	R_LIBS=$(R_LIB) Rscript tools/figures.R

clean:
	rm -rf $(BUILD_DIR)
	find src -name '*.o' -delete -o -name '*.so' -delete
