// The call floor without a host: the refusal table, the parameter rules,
// the memory plan and a call loaded from plain arrays.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "call/training.h"
#include "call/plan.h"
#include "call/refusals.h"
#include "machine/memory.h"
#include "call/footprint.h"

namespace {

// Walks the codes from 1 up to refusal_code_count, so a newly added code is checked without
// touching this test. The order check comes first because the loop looks entries up by code.
TEST(Refusals, EveryCodeHasItsEntryAndItsText) {
  EXPECT_TRUE(refusal_table_in_order());
  for (int32_t code = 1; code < refusal_code_count; ++code) {
    if (code == options_refused) continue;  // the host's usage says it
    const std::string format = refusal_format(refusal_code(code));
    ASSERT_FALSE(format.empty()) << code;
    // console_line adds both the label and the final newline, so a format that carried either
    // itself would print it twice.
    EXPECT_NE(format.back(), '\n') << format;
    EXPECT_NE(format.compare(0, 7, "Error: "), 0) << format;
    // A format with a percent sign needs arguments that this loop can't supply, so the round trip
    // through refuse and console_line is made just for the plain sentences. The others are sampled
    // by hand below.
    if (format.find('%') == std::string::npos) {
      const refusal outcome = refuse(refusal_code(code));
      EXPECT_EQ(outcome.sentence, format);
      EXPECT_EQ(console_line(outcome),
                (outcome.labelled ? "Error: " : "") + format + "\n");
    }
  }
  // A default-constructed refusal means success, which is what lets callers return one and test it
  // with is_refused.
  EXPECT_FALSE(is_refused(refusal{}));
  const refusal row = refuse(grid_bad_row, 3ULL, "mu must be a finite number above 0");
  EXPECT_EQ(row.sentence, "row 3 of params: mu must be a finite number above 0");
  EXPECT_EQ(console_line(row),
            "Error: row 3 of params: mu must be a finite number above 0\n");
  EXPECT_EQ(row.kind, bad_input);
  // The kind is what separates refusals for a host: bad input, too little memory and an interrupt
  // must stay distinct whatever the sentence says.
  EXPECT_EQ(refuse(call_memory, "1 GiB", "2 MiB").kind, over_memory);
  EXPECT_EQ(refuse(interrupted, "kelvo").kind, user_interrupt);
  // Unlabelled refusals print their sentence with no "Error: " in front. The interrupt and the
  // training length mismatch are two of them.
  EXPECT_EQ(console_line(refuse(interrupted, "kelvo")), "kelvo: interrupted\n");
  EXPECT_EQ(console_line(refuse(train_length)),
            "Length of training label vector does not match # of training "
            "instances\n");
}

// The rows that break several rules at once fix the order. Three NaNs report lambda, and {1, -1,
// 1}, which breaks both mu and theta, reports mu. Theta may be negative, as -7 shows; just 1 and
// values that aren't finite are refused. Negative zero counts as zero for lambda.
TEST(Refusals, ParameterRulesInTheirOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct rule_case {
    double lambda, mu, theta;
    const char* broken;  // null: the rules hold
  } cases[] = {
      {1, 1, 0.5, nullptr},
      {1e-300, 1e300, -7, nullptr},
      {0, 1, 0.5, "lambda must be a finite number above 0"},
      {-0.0, 1, 0.5, "lambda must be a finite number above 0"},
      {nan, nan, nan, "lambda must be a finite number above 0"},
      {inf, 1, 0.5, "lambda must be a finite number above 0"},
      {1, -1, 1, "mu must be a finite number above 0"},
      {1, inf, 0.5, "mu must be a finite number above 0"},
      {1, 1, 1, "theta must be a finite number other than 1"},
      {1, 1, -inf, "theta must be a finite number other than 1"},
  };
  for (const rule_case& c : cases) {
    const char* broken = broken_parameter_rule(c.lambda, c.mu, c.theta);
    // EXPECT_STREQ compares the text rather than the pointers and accepts null, which equals just
    // another null, so the passing rows need no branch of their own.
    EXPECT_STREQ(broken, c.broken) << c.lambda << " " << c.mu << " " << c.theta;
  }
}

// The unit is picked from the exact size before rounding. 1023.99 MiB is still under the limit and
// therefore reads "1024.0 MiB", while 1024 MiB exactly turns into "1.0 GiB".
TEST(Refusals, MemorySizesInMebibytesThenGibibytes) {
  const double mib = 1024.0 * 1024.0;
  EXPECT_EQ(memory_size_text(0), "0.0 MiB");
  EXPECT_EQ(memory_size_text(812.44 * mib), "812.4 MiB");
  EXPECT_EQ(memory_size_text(1023.99 * mib), "1024.0 MiB");
  EXPECT_EQ(memory_size_text(1024 * mib), "1.0 GiB");
  EXPECT_EQ(memory_size_text(17.34 * 1024 * mib), "17.3 GiB");
}

// Sizes alone drive the planner, so no data is built. For m = 60000 this gives 12000 test
// instances, 9,000,000 training entries and 1,800,000 test entries.
call_sizes rbf_sizes(int64_t m) {
  call_sizes sizes;
  sizes.num_train = m;
  sizes.num_features = 784;
  sizes.num_classes = 10;
  sizes.num_test = m / 5;
  sizes.train_capacity = m * 150;
  // Evaluated left to right, the integer division comes first, so this stays 150 entries for each
  // of the num_test instances even when m is not a multiple of 5.
  sizes.test_capacity = m / 5 * 150;
  sizes.kernel_type = rbf_kernel;
  return sizes;
}

// A cache_bytes of -1 leaves the budget to the planner; any other value here is a request. The
// grid tests raise threads to 15 after the call.
call_settings settings_with(gram_request gram, int64_t available,
                            int64_t cache_bytes = -1) {
  call_settings settings;
  settings.threads = 4;
  settings.gram = gram;
  settings.available = available;
  settings.cache_bytes = cache_bytes;
  return settings;
}

TEST(Plan, FormAndRefusalFromSizesAndSettings) {
  const int64_t gib = int64_t(1) << 30;
  const int64_t none = no_memory_figure;
  call_sizes linear = rbf_sizes(60000);
  linear.kernel_type = linear_kernel;
  call_sizes prediction = rbf_sizes(60000);
  prediction.prediction_only = true;
  struct plan_case {
    const char* name;
    call_sizes sizes;
    call_settings settings;
    bool rows_form, gram_once, fits;
  } cases[] = {
      {"no figure: tabulated, no check", rbf_sizes(60000),
       settings_with(auto_gram, none), false, false, true},
      {"room: tabulated", rbf_sizes(10000), settings_with(auto_gram, 24 * gib),
       false, false, true},
      {"too large to tabulate: rows taken from each pair once",
       rbf_sizes(60000), settings_with(auto_gram, 24 * gib), true, true, true},
      {"too large for that too: rows", rbf_sizes(60000),
       settings_with(auto_gram, 12 * gib), true, false, true},
      {"asked for rows", rbf_sizes(2000), settings_with(rows_gram, 24 * gib),
       true, false, true},
      {"asked for each pair once", rbf_sizes(2000),
       settings_with(once_gram, 24 * gib), false, true, true},
      {"asked for each pair once beyond the memory", rbf_sizes(60000),
       settings_with(once_gram, 8 * gib), false, true, false},
      {"asked for rows taken from each pair once", rbf_sizes(2000),
       settings_with(gathered_gram, 24 * gib), true, true, true},
      {"prediction has no pairs", prediction,
       settings_with(gathered_gram, 24 * gib), true, false, true},
      {"small problem: tabulated needs less", rbf_sizes(60),
       settings_with(auto_gram, 64 << 20), false, false, true},
      {"asked for tabulated beyond the memory", rbf_sizes(60000),
       settings_with(tabulated_gram, 24 * gib), false, false, false},
      {"linear never rows", linear, settings_with(rows_gram, 24 * gib), false,
       false, true},
      {"linear has no pairs", linear, settings_with(once_gram, 24 * gib),
       false, false, true},
      {"nothing fits", rbf_sizes(60000), settings_with(auto_gram, gib / 4),
       true, false, false},
  };
  for (const plan_case& c : cases) {
    SCOPED_TRACE(c.name);
    const call_plan plan = plan_call(c.sizes, c.settings);
    EXPECT_EQ(plan.rows_form, c.rows_form);
    EXPECT_EQ(plan.gram_once, c.gram_once);
    EXPECT_EQ(plan.fits, c.fits);
    const refusal outcome = plan_refusal(plan, c.settings);
    // The plan's fits flag and the refusal built from it must agree in both directions, so a
    // fitting plan has to yield the empty refusal.
    EXPECT_EQ(is_refused(outcome), !c.fits);
    if (!c.fits) {
      EXPECT_EQ(outcome.sentence.find("kelvo needs "), 0u) << outcome.sentence;
    }
  }
}

// Covers a given budget, then the default, the lower limit and the upper limit, and last what the
// planner leaves for the cache in a complete plan.
TEST(Plan, CacheBudgetGivenOrFromWhatIsLeft) {
  const int64_t gib = int64_t(1) << 30;
  const call_sizes sizes = rbf_sizes(60000);
  EXPECT_EQ(plan_cache_bytes(sizes, settings_with(rows_gram, 24 * gib,
                                                  int64_t(64) << 20)),
            int64_t(64) << 20);
  // Without a figure 1 GiB; never below the smallest cache, never above
  // every row.
  EXPECT_EQ(plan_cache_bytes(sizes, settings_with(rows_gram, -1)), gib);
  // Half a GiB leaves too little for this problem, so the budget rises to the minimum instead of
  // shrinking with the memory.
  EXPECT_EQ(plan_cache_bytes(sizes, settings_with(rows_gram, gib / 2)),
            int64_t(minimal_cache_bytes(sizes)));
  // All 100 rows of 100 doubles take 80,000 bytes, far below the 1 GiB default, so the cap
  // decides.
  EXPECT_EQ(plan_cache_bytes(rbf_sizes(100), settings_with(rows_gram, -1)),
            100 * 100 * 8);
  const call_plan plan =
      plan_call(sizes, settings_with(auto_gram, 12 * gib));
  ASSERT_TRUE(plan.rows_form);
  // The cache grows into the spare memory well past the 1 GiB default, yet the whole plan has to
  // stay under the 12 GiB available.
  EXPECT_GT(plan.cache_bytes, 4 * gib);
  EXPECT_LT(plan.needed_bytes, 12.0 * gib);
}

grid_sizes rbf_grid(int64_t m, int64_t folds) {
  grid_sizes sizes;
  sizes.num_instances = m;
  sizes.num_features = 784;
  sizes.num_classes = 10;
  // The largest training set is the one that leaves out the smallest fold, whose size is m / folds
  // rounded down. For 20000 instances and 3 folds that is 20000 - 6666 = 13334.
  sizes.largest_training = m - m / folds;
  sizes.fold_count = folds;
  sizes.pool_entries = m * 150;
  sizes.kernel_type = rbf_kernel;
  // Matches the 15 threads the grid tests put in their settings; change both together.
  sizes.workers = 15;
  return sizes;
}

// Tabulated, the grid holds every setting's matrix where they fit, and
// as many trainings run side by side as the threads and the settings held
// have, the threads shared out; with less memory fewer settings, then
// fewer trainings, and refused when one training beside one setting does
// not fit. 20 000 images, 2 gammas, 3 folds: 6 trainings.
TEST(Plan, GridHoldsTheSettingsThatFit) {
  const int64_t gib = int64_t(1) << 30;
  const grid_sizes sizes = rbf_grid(20000, 3);
  struct plan_case {
    double available;  // bytes; the footprints below at their edges
    int32_t settings, trainings, threads;
    bool fits;
  };
  // The last three arguments are settings held, trainings at once and threads for each. One
  // setting offers 3 folds to train, and 15 threads shared by 6, 3 and 1 trainings give 2, 5 and
  // 15.
  const double both = grid_footprint_bytes(sizes, 2, 6, 2);
  const double one = grid_footprint_bytes(sizes, 1, 3, 5);
  const double alone = grid_footprint_bytes(sizes, 1, 1, 15);
  EXPECT_LT(both, 7.0 * gib);  // 6.4 GB of matrices, not 18
  // One matrix is 20000 * 20000 * 8 = 3.2e9 bytes, just under 3 GiB, so the difference passes this
  // bound only if the trainings dropped along with it count too.
  EXPECT_GT(both - one, 3.0 * gib);
  const plan_case cases[] = {{24.0 * gib, 2, 6, 2, true},
                             {both, 2, 6, 2, true},
                             {both - 1, 1, 3, 5, true},
                             {one - 1, 1, 2, 7, true},
                             {alone, 1, 1, 15, true},
                             {alone - 1, 1, 1, 15, false}};
  for (const plan_case& c : cases) {
    call_settings settings =
        settings_with(tabulated_gram, int64_t(std::ceil(c.available)));
    settings.threads = 15;
    SCOPED_TRACE("available " + std::to_string(c.available));
    // The 2 is the number of gammas and the 6 the trainings in all, 2 gammas times 3 folds.
    const grid_plan plan = plan_grid(sizes, settings, 2, 6);
    EXPECT_FALSE(plan.rows_form);
    EXPECT_EQ(plan.settings_at_once, c.settings);
    EXPECT_EQ(plan.trainings_at_once, c.trainings);
    EXPECT_EQ(plan.training_threads, c.threads);
    EXPECT_EQ(plan.fits, c.fits);
    // Exact equality is intended: the edges in the table hold only while the planner reports the
    // same footprint it compares with the memory. The refused row is covered too, with the
    // footprint of its smallest plan.
    EXPECT_EQ(plan.needed_bytes,
              grid_footprint_bytes(sizes, plan.settings_at_once,
                                   plan.trainings_at_once,
                                   plan.training_threads));
  }
}

// The grid tabulates where one setting beside one training fits, else
// (or asked) trains from rows, with as many trainings as fit and the
// threads shared out among them; refused when not even one fits.
TEST(Plan, GridFormTrainingsAndCaches) {
  // One settings object is altered from step to step, so the order of the blocks matters: each
  // starts from the request, memory and cache budget the previous one left.
  const int64_t gib = int64_t(1) << 30;
  call_settings settings = settings_with(auto_gram, 24 * gib);
  settings.threads = 15;
  // Three gammas over 5 folds make 15 trainings, and with 15 threads all of them can run side by
  // side.
  const grid_plan small = plan_grid(rbf_grid(5000, 5), settings, 3, 15);
  EXPECT_FALSE(small.rows_form);
  EXPECT_EQ(small.trainings_at_once, 15);

  // All of Fashion-MNIST, 2 gammas, 3 folds: the pairs alone take 27 GiB;
  // with each pair once, 13.4 GiB, one setting at a time, its three
  // trainings with five threads each and a row helper more.
  const grid_sizes full = rbf_grid(60000, 3);
  const grid_plan gathered = plan_grid(full, settings, 2, 6);
  ASSERT_TRUE(gathered.rows_form);
  EXPECT_TRUE(gathered.pairs_once);
  EXPECT_TRUE(gathered.fits);
  EXPECT_EQ(gathered.settings_at_once, 1);
  EXPECT_EQ(gathered.trainings_at_once, 3);
  EXPECT_EQ(gathered.training_threads, 6);
  // rbf_grid doesn't set pairs_once; the planner chose it. The footprint has to be asked for with
  // the flag on to match the plan.
  grid_sizes once = full;
  once.pairs_once = true;
  EXPECT_EQ(gathered.needed_bytes,
            grid_rows_footprint_bytes(once, 1, 3, 6, gathered.cache_bytes));
  EXPECT_GT(gathered.needed_bytes, 13.4 * gib);

  // Rows computed, as asked: every setting's records at once.
  settings.gram = rows_gram;
  const grid_plan rows = plan_grid(full, settings, 2, 6);
  ASSERT_TRUE(rows.rows_form);
  EXPECT_FALSE(rows.pairs_once);
  EXPECT_TRUE(rows.fits);
  EXPECT_EQ(rows.trainings_at_once, 6);
  // Six trainings of 4 threads make 24, more than the 15 in the settings. The tabulated plan above
  // stays within its share, with 6 times 2.
  EXPECT_EQ(rows.training_threads, 4);
  EXPECT_GT(rows.cache_bytes, gib);
  EXPECT_LT(rows.needed_bytes, 24.0 * gib);
  EXPECT_EQ(rows.needed_bytes,
            grid_rows_footprint_bytes(full, 2, 6, 4, rows.cache_bytes));

  settings.cache_bytes = 4 * gib;  // each training's, as asked
  // Six caches of 4 GiB would use up all 24 GiB and leave nothing for the rest, so one training is
  // given up and the requested cache size is kept.
  const grid_plan fewer = plan_grid(full, settings, 2, 6);
  EXPECT_EQ(fewer.cache_bytes, 4 * gib);
  EXPECT_EQ(fewer.trainings_at_once, 5);
  EXPECT_EQ(fewer.training_threads, 4);
  EXPECT_TRUE(fewer.fits);

  // Back to a planned cache; otherwise the 4 GiB request would carry over into the row plans
  // further down.
  settings.cache_bytes = -1;
  settings.gram = tabulated_gram;
  const grid_plan tabulated = plan_grid(full, settings, 2, 6);
  EXPECT_FALSE(tabulated.rows_form);
  EXPECT_FALSE(tabulated.fits);
  EXPECT_NE(grid_plan_refusal(tabulated, settings).sentence.find("matrices"),
            std::string::npos);

  settings.gram = rows_gram;
  // The same grid was tabulated under auto_gram at the top, so the rows form here comes from the
  // request and not from a shortage.
  EXPECT_TRUE(plan_grid(rbf_grid(5000, 5), settings, 3, 15).rows_form);
  settings.gram = gathered_gram;
  EXPECT_TRUE(plan_grid(rbf_grid(5000, 5), settings, 3, 15).pairs_once);
  settings.gram = auto_gram;
  // With a quarter GiB even one training from rows doesn't fit. The plan still describes that
  // smallest attempt, which gives the refusal its figures.
  settings.available = gib / 4;
  const grid_plan none = plan_grid(full, settings, 2, 6);
  EXPECT_TRUE(none.rows_form);
  EXPECT_FALSE(none.fits);
  EXPECT_EQ(none.trainings_at_once, 1);
  EXPECT_EQ(grid_plan_refusal(none, settings).sentence.find("kelvo_cv "
                                                        "needs "),
            0u);
}

// A host hands its arrays over as views of its own memory: a 3-feature
// training set of four instances and a test set of two, no host involved.
TEST(Inputs, ACallLoadsFromPlainArrays) {
  const std::vector<double> train_labels = {1, 2, 2, 3};
  // Instance i owns the entries from start[i] up to but not including start[i + 1]. The repeated 3
  // makes the third instance empty, and the second holds features 1 and 2, counted from 0, with
  // values -2 and 0.25.
  const std::vector<uint64_t> train_start = {0, 1, 3, 3, 5};
  const std::vector<uint64_t> train_rows = {0, 1, 2, 0, 2};
  const std::vector<double> train_values = {1.5, -2, 0.25, 3, 1};
  const std::vector<double> test_labels = {2, 1};
  const std::vector<uint64_t> test_start = {0, 2, 2};
  const std::vector<uint64_t> test_rows = {0, 2};
  const std::vector<double> test_values = {1, 2};
  const std::vector<double> params = {1, 0.5, 0.2};
  // The returned set holds raw pointers into the vectors, so they must outlive every load that
  // reads the request. That is why they are named locals and not temporaries.
  auto sparse = [](const std::vector<double>& values,
                   const std::vector<uint64_t>& rows,
                   const std::vector<uint64_t>& start, int64_t capacity) {
    instance_set set;
    set.holds_doubles = true;
    // There is one more offset than there are instances: five offsets describe four.
    set.count = int64_t(start.size()) - 1;
    set.features = 3;
    set.values = values.data();
    set.feature = rows.data();
    set.start = start.data();
    set.start_count = int64_t(start.size());
    set.capacity = capacity;
    return set;
  };
  training_request in;
  in.train_labels = column_major_array(true, false, 4, 1, train_labels.data());
  in.train_instances = sparse(train_values, train_rows, train_start, 5);
  in.test_labels = column_major_array(true, false, 2, 1, test_labels.data());
  in.test_instances = sparse(test_values, test_rows, test_start, 2);
  in.params = column_major_array(true, false, 1, 3, params.data());
  in.options.kernel_type = rbf_kernel;
  kernel_options options;
  problem_set problem;
  const refusal outcome = load_training_request(
      in, settings_with(auto_gram, no_memory_figure), problem, options);
  ASSERT_FALSE(is_refused(outcome)) << outcome.sentence;
  EXPECT_EQ(problem.num_classes, 3);
  // No gamma was set in the request, so the loader fills in one over the 3 features.
  EXPECT_EQ(options.gamma, 1.0 / 3);
  EXPECT_EQ(problem.workers, 4);
  // Feature numbers shift from counting at 0 to counting at 1: the second entry of instance 1 came
  // in as 2 and is stored as 3. An instance with no entries consists of the -1 end mark alone.
  EXPECT_EQ(problem.train_instances[1][1].index, 3);
  EXPECT_EQ(problem.train_instances[2][0].index, -1);
  // Without a memory figure the plan tabulates, giving 4 * 4 training values and 2 * 4 between
  // test and training instances.
  EXPECT_EQ(problem.train_gram.size(), 16u);
  EXPECT_EQ(problem.test_gram.size(), 8u);
  // Released before the same problem object is loaded again below.
  release_problem(problem);

  std::vector<double> bad = train_labels;
  bad[2] = 0.5;
  // Swaps just the label pointer; the rest of the request still points at the valid arrays, so the
  // bad label is the sole cause of the refusal.
  in.train_labels.values = bad.data();
  EXPECT_EQ(load_training_request(in, settings_with(auto_gram, -1), problem,
                                  options)
                .code,
            train_labels_invalid);
  // The release follows a refused load as well, so release_problem has to cope with whatever such
  // a load leaves behind.
  release_problem(problem);
}

}  // namespace
