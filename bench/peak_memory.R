# The resident memory of the benchmark process, for the peak memory of a
# timed call (Linux; NA elsewhere). Sourced by bench_r.R and
# bench_distributed.R.

statusMegabytes <- function(field) {
  status <- readLines("/proc/self/status")
  line <- status[startsWith(status, paste0(field, ":"))]
  if (length(line) == 0) return(NA_real_)
  as.numeric(gsub("[^0-9]", "", line)) / 1024
}

# Resets VmHWM to the current resident size and returns that size.
resetPeakMemory <- function() {
  invisible(gc())
  tryCatch(writeLines("5", "/proc/self/clear_refs"), error = function(e) NULL)
  statusMegabytes("VmRSS")
}
