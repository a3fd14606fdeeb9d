# The formats in which quillmoor(..., distribute = TRUE) can take its data
# as a file that every worker reads: R's own serialization without
# compression (saveRDS/readRDS) against data.table's fwrite/fread, on data
# of 10 numeric columns and a factor response. Per size: seconds to write
# and to read, the file's size, and whether what is read is the data
# written (numbers to the last bit, the factor's levels).
#
#   Rscript bench/bench_data_file.R [rows ...]     (default 1e6 1e7)
#
# The files go to a temporary folder, removed at the end; data.table reads
# with 2 threads (the machine's share).

suppressPackageStartupMessages(library(data.table))
setDTthreads(2)
args <- commandArgs(trailingOnly = TRUE)
sizes <- if (length(args) > 0) as.numeric(args) else c(1e6, 1e7)

timed <- function(expr) {
  gc()
  started <- proc.time()[["elapsed"]]
  value <- force(expr)
  list(value = value, seconds = proc.time()[["elapsed"]] - started)
}

dir <- tempfile("bench-data-file-")
dir.create(dir)
on.exit(unlink(dir, recursive = TRUE))
rows <- list()
for (n in sizes) {
  set.seed(1)
  data <- as.data.frame(matrix(runif(n * 10), n, 10))
  data$y <- factor(sample(c("b", "a", "c"), n, replace = TRUE), levels = c("b", "a", "c"))
  rds <- file.path(dir, "data.rds")
  csv <- file.path(dir, "data.csv")
  write_rds <- timed(saveRDS(data, rds, compress = FALSE))
  read_rds <- timed(readRDS(rds))
  rds_same <- identical(read_rds$value, data)
  read_rds$value <- NULL
  write_csv <- timed(fwrite(data, csv))
  read_csv <- timed(fread(csv, data.table = FALSE, stringsAsFactors = TRUE))
  csv_same <- identical(read_csv$value, data)
  csv_numbers <- isTRUE(all(vapply(1:10, function(j) identical(read_csv$value[[j]], data[[j]]), logical(1))))
  read_csv$value <- NULL
  rows[[length(rows) + 1]] <- data.frame(
    rows = n, format = c("saveRDS(compress = FALSE)", "data.table fwrite/fread"),
    write.seconds = c(write_rds$seconds, write_csv$seconds),
    read.seconds = c(read_rds$seconds, read_csv$seconds),
    megabytes = c(file.size(rds), file.size(csv)) / 1e6,
    in.memory.megabytes = as.numeric(object.size(data)) / 1e6,
    identical = c(rds_same, csv_same),
    numbers.identical = c(rds_same, csv_numbers)
  )
  unlink(c(rds, csv))
  rm(data)
}
result <- do.call(rbind, rows)
print(result, row.names = FALSE, digits = 3)
