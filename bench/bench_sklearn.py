#!/usr/bin/python3
"""Benchmark runner for scikit-learn's random forests, called by bench/run.sh.

Run with Debian's /usr/bin/python3 (python3-sklearn installs there).

  bench_sklearn.py train <task> <train.csv> <trees> <mtry> <nodesize> <threads> <runs> <seed>
  bench_sklearn.py predict <train.csv> <test.csv> <trees> <mtry> <nodesize> <threads> <runs> <seed>
  bench_sklearn.py train_csc <task> <prefix> <trees> <mtry> <nodesize> <threads> <runs> <seed>

train_csc trains on a sparse matrix in CSC form, read from the arrays that
bench_sparse.R writes (<prefix>.dims, .indptr, .indices, .values, .y).

task: regression or classification. Each run prints one line:
  RESULT <run> <seconds> <error> <peak MB> <baseline MB>
as bench_r.R does: wall time of fit() (out-of-bag score included, as the R
systems compute theirs while training) or of predict(); the out-of-bag MSE or
misclassification rate after training, the test MSE after prediction.

Minimum node size: randomForest's nodesize and quillmoor's min.node.size
make a node of at most that many samples terminal, so a node is split only
when it holds at least nodesize + 1 samples. The closest scikit-learn setting
is min_samples_split = nodesize + 1 with min_samples_leaf = 1 (a split may
still leave a small child, as in the other two). One difference remains:
scikit-learn counts the distinct samples of a bootstrap sample in a node,
the other two count drawn samples with their repetitions.
"""

import sys
import time

import numpy as np
from sklearn.ensemble import RandomForestClassifier, RandomForestRegressor


def status_megabytes(field):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024.0
    return float("nan")


def reset_peak_memory():
    """Resets VmHWM to the current resident size and returns that size."""
    try:
        with open("/proc/self/clear_refs", "w") as clear_refs:
            clear_refs.write("5")
    except OSError:
        pass
    return status_megabytes("VmRSS")


def read_bench_csv(path):
    table = np.loadtxt(path, delimiter=",", skiprows=1, dtype=np.float64, ndmin=2)
    return np.ascontiguousarray(table[:, 1:]), table[:, 0].copy()


def make_forest(task, trees, mtry, nodesize, threads, seed, oob):
    settings = dict(n_estimators=trees, max_features=mtry,
                    min_samples_split=nodesize + 1, min_samples_leaf=1,
                    bootstrap=True, oob_score=oob, n_jobs=threads, random_state=seed)
    if task == "classification":
        return RandomForestClassifier(criterion="gini", **settings)
    return RandomForestRegressor(criterion="squared_error", **settings)


def out_of_bag_error(task, forest, y):
    """The same measure as the R systems: MSE or misclassification rate."""
    if task == "classification":
        votes = forest.oob_decision_function_
        has_vote = ~np.isnan(votes).any(axis=1)
        predicted = forest.classes_[np.argmax(votes[has_vote], axis=1)]
        return float(np.mean(predicted != y[has_vote]))
    predicted = forest.oob_prediction_
    return float(np.nanmean((predicted - y) ** 2))


def print_result(run, seconds, error, peak, base):
    print("RESULT\t%d\t%.4f\t%.8g\t%.1f\t%.1f" % (run, seconds, error, peak, base), flush=True)


def train_mode(args, read=None):
    task, train_file = args[0], args[1]
    trees, mtry, nodesize, threads, runs, seed = (int(a) for a in args[2:8])
    x, y = (read or read_bench_csv)(train_file)
    for run in range(1, runs + 1):
        forest = make_forest(task, trees, mtry, nodesize, threads, seed + run, oob=True)
        base = reset_peak_memory()
        start = time.perf_counter()
        forest.fit(x, y)
        seconds = time.perf_counter() - start
        peak = status_megabytes("VmHWM")
        print_result(run, seconds, out_of_bag_error(task, forest, y), peak, base)
        del forest


def read_csc(prefix):
    from scipy.sparse import csc_matrix
    with open(prefix + ".dims") as dims:
        n, p = (int(line) for line in dims.read().split())
    indptr = np.fromfile(prefix + ".indptr", dtype=np.int32)
    indices = np.fromfile(prefix + ".indices", dtype=np.int32)
    values = np.fromfile(prefix + ".values", dtype=np.float64)
    y = np.fromfile(prefix + ".y", dtype=np.float64)
    return csc_matrix((values, indices, indptr), shape=(n, p)), y


def predict_mode(args):
    train_file, test_file = args[0], args[1]
    trees, mtry, nodesize, threads, runs, seed = (int(a) for a in args[2:8])
    x, y = read_bench_csv(train_file)
    forest = make_forest("regression", trees, mtry, nodesize, threads, seed + 1, oob=False)
    forest.fit(x, y)
    del x, y
    x_new, y_new = read_bench_csv(test_file)
    for run in range(1, runs + 1):
        base = reset_peak_memory()
        start = time.perf_counter()
        predicted = forest.predict(x_new)
        seconds = time.perf_counter() - start
        peak = status_megabytes("VmHWM")
        print_result(run, seconds, float(np.mean((predicted - y_new) ** 2)), peak, base)


def main():
    if len(sys.argv) < 2 or sys.argv[1] not in ("train", "predict", "train_csc"):
        sys.exit(__doc__)
    if sys.argv[1] == "train":
        train_mode(sys.argv[2:])
    elif sys.argv[1] == "train_csc":
        train_mode(sys.argv[2:], read=read_csc)
    else:
        predict_mode(sys.argv[2:])


if __name__ == "__main__":
    main()
