# Genotype (SNP) data: a matrix of 0/1/2 values per sample and SNP, packed
# four samples to a byte for the engine. In each byte the first sample sits
# in the two most significant bits; genotype g is stored as code g + 1.

checkSnpData <- function(snp.data, num_samples) {
  if (!is.matrix(snp.data) || !is.numeric(snp.data)) {
    stop("snp.data must be a numeric matrix of genotypes 0, 1 and 2.", call. = FALSE)
  }
  if (nrow(snp.data) != num_samples) {
    stop(sprintf("snp.data has %d rows but the data has %d samples.", nrow(snp.data), num_samples), call. = FALSE)
  }
  if (anyNA(snp.data)) {
    stop("Missing data in snp.data.", call. = FALSE)
  }
  if (!all(snp.data %in% c(0, 1, 2))) {
    stop("snp.data must hold only the genotypes 0, 1 and 2.", call. = FALSE)
  }
  if (is.null(colnames(snp.data))) {
    colnames(snp.data) <- paste0("snp", seq_len(ncol(snp.data)))
  }
  snp.data
}

packSnpData <- function(snp.data) {
  num_samples <- nrow(snp.data)
  num_snps <- ncol(snp.data)
  padded <- 4 * ceiling(num_samples / 4)
  codes <- matrix(0L, padded, num_snps)
  codes[seq_len(num_samples), ] <- as.integer(snp.data) + 1L
  first <- seq(1, padded, by = 4)
  bytes <- codes[first, , drop = FALSE] * 64L + codes[first + 1, , drop = FALSE] * 16L +
    codes[first + 2, , drop = FALSE] * 4L + codes[first + 3, , drop = FALSE]
  matrix(as.raw(bytes), nrow = padded / 4, ncol = num_snps)
}

# The engine reads a packed matrix of one row (four samples or fewer) as no
# genotypes at all, so small requests are padded with copies of the first
# sample and trimmed afterwards.
MIN_SNP_SAMPLES <- 5
