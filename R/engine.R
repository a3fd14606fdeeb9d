# The one place where the engine's 51 arguments are assembled.
#
# Every request of the package (training, prediction, representative tree
# roots) goes through engineCall(). Callers pass only the settings they need;
# everything else gets the placeholder or default the engine expects.

# Placeholder and default of every engine argument, in the engine's order.
engineDefaults <- function() {
  list(
    tree_type = 3,
    dependent_variable_name = "",
    data_matrix = matrix(numeric(0), 0, 0),
    variable_names = character(0),
    mtry = 0,
    num_trees = 500,
    verbose = FALSE,
    seed = 0,
    num_threads = 0,
    write_forest = TRUE,
    importance_mode = 0,
    min_node_size = 0,
    min_node_size_root = 0,
    split_select_weights = list(),
    use_split_select_weights = FALSE,
    always_split_variable_names = character(0),
    use_always_split_variable_names = FALSE,
    aux_variable_name = "",
    prediction_mode = FALSE,
    loaded_forest = list(),
    snp_data = matrix(raw(0), 0, 0),
    sample_with_replacement = TRUE,
    probability = FALSE,
    unordered_variable_names = character(0),
    use_unordered_variable_names = FALSE,
    low_memory_splitting = FALSE,
    split_rule = 1,
    case_weights = numeric(0),
    use_case_weights = FALSE,
    class_weights = numeric(0),
    predict_per_tree = FALSE,
    keep_inbag_counts = FALSE,
    sample_fraction = 1,
    maxstat_alpha = 0.5,
    maxstat_min_prop = 0.1,
    zero_weight_holdout = FALSE,
    prediction_type = 1,
    extratrees_num_splits = 1,
    sparse_data = emptySparseMatrix(),
    use_sparse_data = FALSE,
    order_snp_levels = FALSE,
    compute_oob_error = FALSE,
    max_depth = 0,
    max_depth_root = 3,
    num_root_candidates = 200,
    manual_inbag = list(),
    use_manual_inbag = FALSE,
    prop_var_root = 0,
    prop_best_splits = 0.01,
    repr_tree_mode = FALSE,
    repr_variable_names = character(0)
  )
}

# Calls the engine with `settings` (a named list of engine arguments) laid
# over the defaults. Unknown names are a programming error of the package.
engineCall <- function(settings) {
  args <- engineDefaults()
  unknown <- setdiff(names(settings), names(args))
  if (length(unknown) > 0) {
    stop("Unknown engine settings: ", paste(unknown, collapse = ", "), call. = FALSE)
  }
  args[names(settings)] <- settings
  do.call(.Call, c(list(`_quillmoor_arbexCpp`), unname(args)))
}

# A 0 x 0 "dgCMatrix", the placeholder for the sparse data argument.
emptySparseMatrix <- function() {
  Matrix::sparseMatrix(i = integer(0), j = integer(0), x = numeric(0), dims = c(0L, 0L))
}

# Runs one engine request and returns its result list. The engine reports a
# failure by printing an error line and returning a list without its entries;
# that becomes an R error carrying the engine's message. A request stopped by
# the user ends with an interrupt condition; one stopped by an elapsed or CPU
# time limit (setTimeLimit(), which R checks with the user interrupt) ends
# with an error of the same class carrying R's time-limit message.
runEngine <- function(settings) {
  captured <- withMessageLines(engineCall(settings))
  result <- captured$value
  messages <- captured$messages
  failure <- grep(ENGINE_FAILURE_LINE, messages, value = TRUE)
  other <- setdiff(messages, failure)
  if (!("predictions" %in% names(result))) {
    if (length(failure) > 0) {
      if (length(other) > 0) {
        message(paste(other, collapse = "\n"))
      }
      engineError(failure[1])
    }
    # Without an engine failure, a line here is the error of R's interrupt
    # check (a time limit), which R printed itself; a user interrupt leaves
    # at most an empty line.
    stopped <- grep("\\S", other, value = TRUE)
    if (length(stopped) > 0) {
      engineStopped(stopped[1])
    }
    engineInterrupt()
  }
  if (length(messages) > 0) {
    message(paste(c(other, failure), collapse = "\n"))
  }
  result
}

# The value of `expr` and the lines written to R's message stream meanwhile.
# The stream goes back to where it went before (the console or a caller's
# sink) on every way out.
withMessageLines <- function(expr) {
  messages <- character(0)
  previous <- sink.number(type = "message")
  connection <- textConnection("messages", "w", local = TRUE)
  sink(connection, type = "message")
  restore <- function() {
    if (previous == 2) {
      sink(type = "message")
    } else {
      sink(getConnection(previous), type = "message")
    }
    close(connection)
  }
  on.exit(restore())
  value <- expr
  on.exit()
  # Closing the connection keeps a last line without its end of line too.
  restore()
  list(value = value, messages = messages)
}

ENGINE_FAILURE_LINE <- "^Error: .* arbex will EXIT now\\.$"

# The engine's message without its frame.
engineMessage <- function(line) {
  line <- sub("^Error: ", "", line)
  sub(" arbex will EXIT now\\.$", "", line)
}

engineError <- function(line) {
  stop(structure(
    class = c("quillmoor_error", "error", "condition"),
    list(message = engineMessage(line), call = NULL)
  ))
}

INTERRUPT_MESSAGE <- "Computation interrupted by the user."

engineInterrupt <- function() {
  cond <- structure(
    class = c("quillmoor_interrupt", "interrupt", "condition"),
    list(message = INTERRUPT_MESSAGE, call = NULL)
  )
  signalCondition(cond)
  stop(structure(
    class = c("quillmoor_interrupt", "error", "condition"),
    list(message = INTERRUPT_MESSAGE, call = NULL)
  ))
}

# A request stopped by an error of R's interrupt check, such as "reached
# elapsed time limit": an error with R's message, without R's "Error: ".
engineStopped <- function(line) {
  stop(structure(
    class = c("quillmoor_interrupt", "error", "condition"),
    list(message = sub("^[^:]*: *", "", line), call = NULL)
  ))
}
