// Refusals of saved forests whose arrays do not fit together.

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "forest/ForestTestSupport.h"
#include "tree/kinds/TreeRegression.h"

namespace quillmoor {
namespace testing {
namespace {

// The hand forest's trees as the saved-forest reader hands them over, one
// at a time.
Forest::SavedTreeReader handReader(const HandForest& hand) {
  // The reader keeps a reference, so the hand forest must outlive it. Each call copies one tree
  // out and leaves the hand forest unchanged.
  return [&hand](uint64_t i, std::vector<std::vector<uint64_t>>& child_nodeIDs, std::vector<uint64_t>& split_varIDs,
             std::vector<double>& split_values) {
    child_nodeIDs = hand.child_nodeIDs[i];
    split_varIDs = hand.split_varIDs[i];
    split_values = hand.split_values[i];
  };
}

uint64_t numHandTrees(const HandForest& hand) {
  // Taking the shortest of the three arrays keeps every index below the count valid in all of
  // them, even if a case were to shorten just one.
  return std::min({hand.child_nodeIDs.size(), hand.split_varIDs.size(), hand.split_values.size()});
}

TEST(ForestRegressionLoad, RefusesInconsistentSavedForests) {
  // One damage done to an otherwise valid hand forest. An empty expected_error means that both
  // loading and predicting must succeed.
  struct Case {
    std::string name;
    // Receives the arrays and the tree count passed to the load call, so a case can damage either
    // one.
    std::function<void(HandForest&, uint64_t&)> change;
    std::string expected_error;
  };
  // Child IDs are indexed by tree, side (0 left, 1 right) and node, and a node whose two children
  // are both 0 is a leaf. Setting only the root's left child to 0 therefore leaves a node with one
  // child.
  const std::vector<Case> cases = {
      {"fewer trees than asked", [](HandForest&, uint64_t& n) { n = 4; },
          "Saved forest holds fewer trees than num_trees."},
      {"child vectors of another length", [](HandForest& h, uint64_t&) { h.child_nodeIDs[0][1].pop_back(); },
          "Saved tree 0 has node arrays of different lengths."},
      {"split values of another length", [](HandForest& h, uint64_t&) { h.split_values[2].pop_back(); },
          "Saved tree 2 has node arrays of different lengths."},
      {"tree without nodes",
          [](HandForest& h, uint64_t&) {
            // Both sides stay present but empty and the other arrays are emptied too, so the
            // lengths agree at zero and the missing nodes are what gets reported.
            h.child_nodeIDs[1] = {{}, {}};
            h.split_varIDs[1].clear();
            h.split_values[1].clear();
          },
          "Saved tree 1 has no nodes."},
      {"child pointing back", [](HandForest& h, uint64_t&) { h.child_nodeIDs[2][0][2] = 1; },
          "Saved tree 2 has an invalid child node ID."},
      {"child beyond the nodes", [](HandForest& h, uint64_t&) { h.child_nodeIDs[0][1][0] = 3; },
          "Saved tree 0 has an invalid child node ID."},
      {"one child only", [](HandForest& h, uint64_t&) { h.child_nodeIDs[0][0][0] = 0; },
          "Saved tree 0 has an invalid child node ID."},
      {"split on a column not in the data", [](HandForest& h, uint64_t&) { h.split_varIDs[0][0] = 2; },
          "Saved tree 0 splits on a variable not in the data."},
      {"order flags shorter than the split columns", [](HandForest& h, uint64_t&) { h.is_ordered = {}; },
          "Saved tree 0 splits on a variable not in the data."},
      {"leaf naming a column not in the data", [](HandForest& h, uint64_t&) { h.split_varIDs[2][4] = 7; },
          "Saved tree 2 splits on a variable not in the data."},
      {"leaf naming a huge column", [](HandForest& h, uint64_t&) { h.split_varIDs[1][0] = 1000000000; },
          "Saved tree 1 splits on a variable not in the data."},
      {"split on the response", [](HandForest& h, uint64_t&) { h.split_varIDs[2][2] = 1; },
          "Saved tree 2 splits on the response."},
      {"NaN split value",
          [](HandForest& h, uint64_t&) { h.split_values[0][0] = std::numeric_limits<double>::quiet_NaN(); },
          "Saved tree 0 has a split value that is not a number."},
      // Data with infinite values grows splits at -Inf.
      {"infinite split value",
          [](HandForest& h, uint64_t&) { h.split_values[2][2] = -std::numeric_limits<double>::infinity(); }, ""},
      {"fewer trees loaded than the settings name", [](HandForest&, uint64_t& n) { n = 2; }, ""},
  };
  // Loaded whole or tree by tree (into the compact layout), alike.
  for (const auto& c : cases) {
    // The two ways of loading share one expected text, so a check added to one of them has to be
    // matched in the other.
    for (bool by_tree : {false, true}) {
      // Built anew for every load, because the change is made in place and must not carry over to
      // the next round.
      HandForest hand;
      // This count goes to the load call while the settings stay at 3. Asking for 4 exceeds the
      // three saved trees and is refused; loading 2 is accepted although the settings name 3.
      uint64_t num_trees = 3;
      c.change(hand, num_trees);
      TestForestSettings settings;
      settings.prediction_mode = true;
      settings.num_trees = 3;
      ForestRegression forest;
      configure(forest, handForestData(), settings);
      std::string error;
      try {
        if (by_tree) {
          forest.loadForestByTree(1, num_trees, numHandTrees(hand), handReader(hand), hand.is_ordered);
        } else {
          forest.loadForest(1, num_trees, hand.child_nodeIDs, hand.split_varIDs, hand.split_values, hand.is_ordered);
        }
        // Run inside the same try block, so an accepted forest must also get through prediction,
        // and an error raised there would show up in the comparison.
        forest.run(false);
      } catch (const std::exception& e) {
        error = e.what();
      }
      EXPECT_EQ(error, c.expected_error) << c.name << (by_tree ? ", tree by tree" : "");
    }
  }
}

TEST(ForestRegressionLoad, TreeByTreeKeepsCompactTreesThatPredictAlike) {
  // The third tree's children are not pairs (3 before 2) but form a tree:
  // it stays in its full arrays.
  HandForest hand;
  // After these assignments the root leads to 2 on the left and 1 on the right, and node 1 leads
  // to 3 and 4. Each child still has a higher ID than its parent, so the load accepts the tree,
  // but the root's right child does not directly follow its left one.
  hand.child_nodeIDs[2] = {{1, 0, 0, 0, 0}, {2, 0, 0, 0, 0}};
  hand.child_nodeIDs[2][0][1] = 3;
  hand.child_nodeIDs[2][1][1] = 4;
  hand.child_nodeIDs[2][0][0] = 2;
  hand.child_nodeIDs[2][1][0] = 1;
  // Filled by the first round, which loads the forest whole, and compared in the second, so the
  // loop has to start with false.
  std::vector<std::vector<std::vector<double>>> expected;
  for (bool by_tree : {false, true}) {
    TestForestSettings settings;
    settings.prediction_mode = true;
    settings.num_trees = 3;
    ForestRegression forest;
    configure(forest, handForestData(), settings);
    if (by_tree) {
      forest.loadForestByTree(1, 3, 3, handReader(hand), hand.is_ordered);
      // The layout is chosen tree by tree: one tree that does not fit the compact form leaves the
      // others compact.
      EXPECT_TRUE(forest.getTree(0).hasCompactNodes());
      EXPECT_TRUE(forest.getTree(1).hasCompactNodes());
      EXPECT_FALSE(forest.getTree(2).hasCompactNodes());
      // A compact tree hands back no child arrays, yet its split values still come back complete
      // and equal to the saved ones.
      EXPECT_TRUE(forest.getTree(0).getChildNodeIDs().empty());
      EXPECT_EQ(forest.getTree(0).getSplitValues(), hand.split_values[0]);
      forest.run(false);
      EXPECT_EQ(forest.getPredictions(), expected);
    } else {
      forest.loadForest(1, 3, hand.child_nodeIDs, hand.split_varIDs, hand.split_values, hand.is_ordered);
      forest.run(false);
      expected = forest.getPredictions();
    }
  }
}

TEST(ForestRegressionLoad, RefusesAResponseOutsideTheData) {
  // The data has two columns, so 2 is the first ID past the end and 1000000 lies far beyond it.
  for (uint64_t dependent_varID : {uint64_t(2), uint64_t(1000000)}) {
    HandForest hand;
    TestForestSettings settings;
    settings.prediction_mode = true;
    settings.num_trees = 3;
    ForestRegression forest;
    configure(forest, handForestData(), settings);
    try {
      forest.loadForest(dependent_varID, 3, hand.child_nodeIDs, hand.split_varIDs, hand.split_values, hand.is_ordered);
      // ADD_FAILURE does not leave the test, so the tree-by-tree load below is still tried when
      // this one is wrongly accepted.
      ADD_FAILURE() << "dependent varID " << dependent_varID << " accepted";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "Saved forest element dependent.varID is not a column of the data.");
    }
    // Uses the forest that has just refused a load, and expects the same message again.
    try {
      forest.loadForestByTree(dependent_varID, 3, 3, handReader(hand), hand.is_ordered);
      ADD_FAILURE() << "dependent varID " << dependent_varID << " accepted tree by tree";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "Saved forest element dependent.varID is not a column of the data.");
    }
  }
}

TEST(ForestRegressionLoad, RepresentativeLoadRefusesInBagCountsOfAnotherLength) {
  HandForest hand;
  TestForestSettings settings;
  settings.prediction_mode = true;
  settings.num_trees = 3;
  ForestRegression forest;
  configure(forest, handForestData(), settings);
  // The lengths 3, 1 and 5 match the node counts of the three trees, so these arrays give no cause
  // for refusal.
  std::vector<std::vector<uint64_t>> node_in_root = {{0, 1, 2}, {0}, {0, 1, 2, 0, 0}};
  // Tree 0 has four counts, tree 1 none and tree 2 only two. The message has to name tree 2, not
  // tree 1 with its empty list.
  std::vector<std::vector<uint64_t>> inbag = {{1, 0, 1, 2}, {}, {1, 1}};
  try {
    forest.loadForestRepr(1, 3, hand.child_nodeIDs, hand.split_varIDs, hand.split_values, node_in_root, inbag,
        hand.is_ordered);
    ADD_FAILURE() << "accepted";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Saved tree 2 has in-bag counts not equal to the number of samples.");
  }
}

}  // namespace
}  // namespace testing
}  // namespace quillmoor
