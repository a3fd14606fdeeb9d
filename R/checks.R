# Checks of the user's arguments. Each stops with one line that names the
# argument, says what it must be and shows what was given, so that a wrong
# value is never taken silently for a default or cut to fit.

LARGEST_COUNT <- .Machine$integer.max

# A short rendering of a value for a message: `"yes"`, `NA`, `c(1, 2)`,
# `a list`, `NULL`.
shownValue <- function(value) {
  if (is.null(value)) {
    return("NULL")
  }
  if (is.function(value)) {
    return("a function")
  }
  if (is.list(value) && !is.data.frame(value)) {
    return("a list")
  }
  if (!is.atomic(value)) {
    return(paste0("an object of class ", class(value)[1]))
  }
  if (length(value) == 0) {
    return(paste0(typeof(value), "(0)"))
  }
  shown <- if (is.character(value)) encodeString(utils::head(value, 3), quote = "\"") else
    format(utils::head(unclass(value), 3), digits = 6, trim = TRUE)
  shown <- paste(shown, collapse = ", ")
  if (length(value) > 3) {
    shown <- paste0(shown, ", ... (", length(value), " values)")
  }
  if (length(value) > 1) paste0("c(", shown, ")") else shown
}

refuse <- function(name, must, value) {
  stop(sprintf("%s must be %s, not %s.", name, must, shownValue(value)), call. = FALSE)
}

isSingleNumber <- function(value) {
  is.numeric(value) && !is.object(value) && length(value) == 1 && !is.na(value)
}

checkFlag <- function(value, name) {
  if (!is.logical(value) || length(value) != 1 || is.na(value)) {
    refuse(name, "TRUE or FALSE", value)
  }
  value
}

checkCount <- function(value, name, min = 0, max = LARGEST_COUNT) {
  if (!isSingleNumber(value) || value < min || value > max || value != round(value)) {
    refuse(name, sprintf("a whole number from %s to %s", format(min, scientific = FALSE),
                         format(max, scientific = FALSE)), value)
  }
  value
}

optionalCount <- function(value, name, min = 0, max = LARGEST_COUNT) {
  if (is.null(value)) 0 else checkCount(value, name, min, max)
}

# A number within bounds; `open` names the bounds that are excluded.
checkNumber <- function(value, name, lower, upper, open = character(0)) {
  above <- if ("lower" %in% open) value > lower else value >= lower
  below <- if ("upper" %in% open) value < upper else value <= upper
  if (!isSingleNumber(value) || !above || !below) {
    interval <- sprintf("%s%s, %s%s", if ("lower" %in% open) "(" else "[", format(lower),
                        format(upper), if ("upper" %in% open) ")" else "]")
    refuse(name, paste("a number in", interval), value)
  }
  value
}

checkProportion <- function(value, name) {
  checkNumber(value, name, 0, 1, open = "lower")
}

# One of fixed words; a unique abbreviation is taken as the word, as R's
# match.arg() does, but anything else gets the list of choices.
checkChoice <- function(value, name, choices) {
  if (identical(value, choices)) {
    return(choices[1])
  }
  if (is.character(value) && length(value) == 1 && !is.na(value)) {
    matched <- pmatch(value, choices)
    if (!is.na(matched)) {
      return(choices[matched])
    }
  }
  refuse(name, paste("one of", paste(encodeString(choices, quote = "\""), collapse = ", ")), value)
}

checkWeights <- function(weights, name) {
  if (!is.numeric(weights) || anyNA(weights) || any(!is.finite(weights)) || any(weights < 0)) {
    stop(sprintf("%s must be finite numbers of at least 0.", name), call. = FALSE)
  }
  as.double(weights)
}

checkMtry <- function(mtry, num_predictors) {
  if (is.null(mtry)) {
    return(NULL)
  }
  checkCount(mtry, "mtry", min = 1, max = num_predictors)
}

# Names that a forest can keep and match again: present, not empty, unique.
checkColumnNames <- function(names, what) {
  bad <- which(is.na(names) | !nzchar(names))
  if (length(bad) > 0) {
    stop(sprintf("%s must all have names; column%s %s %s an empty or NA name.", what,
                 if (length(bad) > 1) "s" else "", paste(bad, collapse = ", "),
                 if (length(bad) > 1) "have" else "has"), call. = FALSE)
  }
  if (anyDuplicated(names)) {
    stop(what, " must have unique names; repeated: ",
         paste(unique(names[duplicated(names)]), collapse = ", "), call. = FALSE)
  }
  names
}

checkThreads <- function(num.threads) {
  if (is.null(num.threads)) 0 else checkCount(num.threads, "num.threads", min = 1)
}

# The engine reads a seed of 0 as "draw one at random", so 0 is refused
# rather than giving a different forest each time.
resolveSeed <- function(seed) {
  if (is.null(seed)) {
    return(sample.int(LARGEST_COUNT, 1))
  }
  checkCount(seed, "seed", min = 1)
}
