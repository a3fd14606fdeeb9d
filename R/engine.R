# The one place where the engine's arguments are assembled.
#
# Every request of the package (training, prediction, representative tree
# roots) goes through engineCall(), the permutation importance through
# permutationImportanceCall(). Callers pass only the settings they need;
# everything else gets the placeholder or default the engine expects.

# A default of quillmoor(). The settings a user can choose have their
# defaults declared once, in quillmoor()'s signature (where the help page
# shows them); the engine's defaults and every request on a saved forest
# read them from there.
userDefault <- function(name) {
  eval(formals(quillmoor)[[name]])
}

# The engine's default share of best splits for the Merrow importance: the
# share of forests saved before the model kept its own.
ENGINE_PROP_BEST_SPLITS <- 0.01

# Placeholder and default of every engine argument, in the engine's order.
engineDefaults <- function() {
  list(
    tree_type = 3,
    dependent_variable_name = "",
    data_matrix = matrix(numeric(0), 0, 0),
    variable_names = character(0),
    mtry = 0,
    num_trees = userDefault("num.trees"),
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
    maxstat_alpha = userDefault("maxstat.alpha"),
    maxstat_min_prop = userDefault("maxstat.min.prop"),
    zero_weight_holdout = FALSE,
    prediction_type = 1,
    extratrees_num_splits = userDefault("extratrees.num.splits"),
    sparse_data = emptySparseMatrix(),
    use_sparse_data = FALSE,
    order_snp_levels = FALSE,
    compute_oob_error = FALSE,
    max_depth = 0,
    # The engine's own depth; training requests pass the package's choice.
    max_depth_root = 3,
    num_root_candidates = userDefault("num.root.candidates"),
    manual_inbag = list(),
    use_manual_inbag = FALSE,
    prop_var_root = 0,
    # The engine's own share; training requests pass the package's choice.
    prop_best_splits = ENGINE_PROP_BEST_SPLITS,
    repr_tree_mode = FALSE,
    repr_variable_names = character(0)
  )
}

# Settings of growth that the main routine's fixed table of 51 arguments has
# no place for, with the engine's defaults, in the order in which the
# list-taking routines read them after the 51. root_score: how a tree's
# random roots are scored (0 in bag, 1 out of bag, 2 out of bag with the
# unsplit top node as a candidate).
growthDefaults <- function() {
  list(root_score = 0)
}

# `settings` (a named list of engine arguments) laid over the defaults: the
# 51 arguments of the main routine. Unknown names are a programming error of
# the package.
engineArguments <- function(settings) {
  args <- engineDefaults()
  unknown <- setdiff(names(settings), c(names(args), names(growthDefaults())))
  if (length(unknown) > 0) {
    stop("Unknown engine settings: ", paste(unknown, collapse = ", "), call. = FALSE)
  }
  known <- intersect(names(settings), names(args))
  args[known] <- settings[known]
  args
}

# The growth settings of `settings` laid over their defaults.
growthArguments <- function(settings) {
  extra <- growthDefaults()
  given <- intersect(names(settings), names(extra))
  extra[given] <- settings[given]
  extra
}

# The 51 arguments followed by the growth settings, for the routines that
# take them as one list.
engineArgumentList <- function(settings) {
  c(unname(engineArguments(settings)), unname(growthArguments(settings)))
}

# A classification forest grown with its out-of-bag error: the model keeps
# the out-of-bag votes, which only the list-taking routine returns (the main
# routine's result list stays as its callers know it).
wantsOutOfBagVotes <- function(settings) {
  isTRUE(settings$tree_type == 1) && !isTRUE(settings$prediction_mode) && isTRUE(settings$compute_oob_error)
}

# Calls the engine's main routine with `settings`. A request that sets a
# growth setting away from its default, or whose out-of-bag votes the model
# keeps, goes to the same request through the routine that takes the
# arguments as a list.
engineCall <- function(settings) {
  if (identical(growthArguments(settings), growthDefaults()) && !wantsOutOfBagVotes(settings)) {
    do.call(.Call, c(list(`_quillmoor_arbexCpp`), unname(engineArguments(settings))))
  } else {
    .Call(`_quillmoor_arbexListCpp`, engineArgumentList(settings))
  }
}

# Calls the engine's permutation importance with `settings`: a saved forest
# (loaded_forest, with its in-bag counts) and its training data laid out as
# for a prediction, the response in the first column.
permutationImportanceCall <- function(settings) {
  args <- engineArguments(settings)
  .Call(`_quillmoor_permutationImportance`, args$tree_type, args$data_matrix, args$variable_names,
        args$loaded_forest, args$num_trees, args$snp_data, args$probability, args$sparse_data,
        args$use_sparse_data, args$seed, args$num_threads, args$verbose)
}

# Grows trees first_tree .. first_tree + num_trees - 1 (counted from 0) of
# the forest that the training `settings` describe: the engine's result list
# for these trees with their states for the whole-forest steps. The engine
# stops as after a user interrupt once the file `stop_file` exists.
engineChunkCall <- function(settings, first_tree, num_trees, stop_file = "") {
  .Call(`_quillmoor_growChunkCpp`, engineArgumentList(settings), first_tree, num_trees, stop_file)
}

# The whole-forest steps (out-of-bag error, importance) of the training
# `settings` on the merged forest in settings$loaded_forest, with the trees'
# states (an empty list for forests grown apart) and the chunks' impurity
# importance accumulators. The bootstraps drawn again and the out-of-bag
# error run on `step_threads` threads (0: settings$num_threads); their values
# do not depend on the count.
engineStepsCall <- function(settings, tree_states, accumulators, step_threads = 0) {
  .Call(`_quillmoor_wholeForestStepsCpp`, unname(engineArguments(settings)), tree_states, accumulators,
        step_threads)
}

# A 0 x 0 "dgCMatrix", the placeholder for the sparse data argument. It is
# built from its slots rather than by the Matrix package, whose loading
# would cost the first request of a session most of a second; the engine's
# conversion reads only the class name and the slots.
emptySparseMatrix <- function() {
  asS4(structure(list(), i = integer(0), p = 0L, Dim = c(0L, 0L), Dimnames = list(NULL, NULL), x = numeric(0),
                 factors = list(), class = structure("dgCMatrix", package = "Matrix")))
}

# Runs one engine request (by default of the main routine) and returns its
# result list; a successful request's list holds `entry`.
#
# The engine reports a failure by printing an error line and returning a
# list without its entries; that becomes an R error carrying the engine's
# message. A request stopped by the user ends with an interrupt condition;
# one stopped by an elapsed or CPU time limit (setTimeLimit(), which R checks
# with the user interrupt) ends with an error of the same class carrying R's
# time-limit message. The engine's notes ("Warning: ..." lines on the
# console) become R warnings, and the `notes` the caller expects are given
# once each, whether the engine wrote them or not; its other lines on the
# error console become R messages.
runEngine <- function(settings, notes = character(0), routine = engineCall, entry = "predictions") {
  captured <- withEngineOutput(routine(settings))
  result <- captured$value
  messages <- captured$messages
  failure <- grep(ENGINE_FAILURE_LINE, messages, value = TRUE)
  other <- setdiff(messages, failure)
  for (note in unique(c(sub("^Warning: ", "", captured$notes), notes))) {
    engineWarning(note)
  }
  if (!(entry %in% names(result))) {
    if (length(failure) > 0) {
      if (length(other) > 0) {
        message(paste(other, collapse = "\n"))
      }
      engineError(failure[1], settings)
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
  if (length(other) > 0) {
    message(paste(other, collapse = "\n"))
  }
  result
}

ENGINE_NOTE_LINE <- "^Warning: "

# The value of `expr`, the lines written to R's message stream meanwhile, and
# the engine's notes among the lines written to R's output.
#
# Output lines other than notes (the progress lines of a verbose request)
# are passed on to wherever output went before (the console or a caller's
# sink) as soon as each line is complete, so that progress shows while the
# engine works: the text connection that takes the output calls the active
# binding it writes to once per complete line. Both streams go back to where
# they went before on every way out.
withEngineOutput <- function(expr) {
  messages <- character(0)
  notes <- character(0)
  lines_seen <- 0
  output <- NULL
  takeLines <- function(lines) {
    if (missing(lines)) {
      return(character(0))
    }
    fresh <- lines[seq_len(length(lines) - lines_seen) + lines_seen]
    lines_seen <<- length(lines)
    # Runs inside the engine's write: no interrupt and no error may jump
    # out of it through the engine's frames.
    suspendInterrupts(tryCatch({
      is_note <- grepl(ENGINE_NOTE_LINE, fresh)
      notes <<- c(notes, fresh[is_note])
      passOn(fresh[!is_note])
    }, error = function(e) NULL))
    character(0)
  }
  passOn <- function(lines) {
    if (length(lines) == 0) {
      return()
    }
    text <- paste0(lines, "\n", collapse = "")
    if (is.null(output)) {
      cat(text)
    } else {
      sink(type = "output")
      on.exit(sink(output, type = "output"))
      cat(text)
    }
  }
  env <- environment()
  makeActiveBinding("output_lines", takeLines, env)
  previous_messages <- sink.number(type = "message")
  message_connection <- textConnection("messages", "w", local = TRUE)
  output_connection <- textConnection("output_lines", "w", local = TRUE)
  sink(message_connection, type = "message")
  sink(output_connection, type = "output")
  output <- output_connection
  restore <- function() {
    output <<- NULL
    sink(type = "output")
    # Closing the connections keeps a last line without its end of line too.
    close(output_connection)
    if (previous_messages == 2) {
      sink(type = "message")
    } else {
      sink(getConnection(previous_messages), type = "message")
    }
    close(message_connection)
  }
  on.exit(restore())
  value <- expr
  on.exit()
  restore()
  list(value = value, messages = messages, notes = notes)
}

ENGINE_FAILURE_LINE <- "^Error: .* arbex will EXIT now\\.$"

# The engine's message without its frame.
engineMessage <- function(line) {
  line <- sub("^Error: ", "", line)
  sub(" arbex will EXIT now\\.$", "", line)
}

# The engine's failure as an R error. Failures to read a saved forest name
# the forest's element; they are said in terms of the model.
engineError <- function(line, settings = list()) {
  message <- engineMessage(line)
  if (isTRUE(settings$prediction_mode)) {
    missing_element <- regmatches(message, regexec("^Index out of bounds: \\[index='(.*)'\\]\\.?$", message))[[1]]
    if (length(missing_element) == 2) {
      message <- sprintf("The model's forest lacks its element '%s': the model was changed or damaged. %s",
                         missing_element[2], "Grow the forest again.")
    } else if (grepl("^Saved (forest|tree)", message)) {
      message <- paste0("The model's forest is damaged: ", message, " Grow the forest again.")
    }
  }
  stop(structure(
    class = c("quillmoor_error", "error", "condition"),
    list(message = message, call = NULL)
  ))
}

engineWarning <- function(note) {
  warning(structure(
    class = c("quillmoor_warning", "warning", "condition"),
    list(message = note, call = NULL)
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
