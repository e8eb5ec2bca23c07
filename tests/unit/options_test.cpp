// The option string of a call and the message sinks it installs.
#include <gtest/gtest.h>

#include <string>

#include "console/messages.h"
#include "gateway/options.h"
#include "hosts/test/test_host.h"

namespace {

// A sink that keeps what it is handed, to tell "no sink installed" apart
// from "print_nothing installed".
std::string recorded_text;
// Appends, so that a message sent twice or in pieces shows up whole; whoever reads recorded_text
// must clear it first.
void record_text(const char* text) { recorded_text += text; }

// Settings no parse can produce by accident; a parse must overwrite them.
const kernel_options scribbled_options{7, 9, 9.5, 9.5};

// One row of the grammar table. The rows show that only the letter after the dash counts (-kernel
// 2 is -k 2), that a later option overrides an earlier one, and that reading stops at the first
// token without a dash where an option is due: "-k 2 foo -d 5" keeps degree 3. An option takes the
// next token as its value whatever it is, so "-k -q" gives kernel 0 and is not quiet. A last
// option without its value is refused before its letter is judged, hence no message for "-k 1 -x".
struct option_case {
  const char* text;
  // 0 when the text is accepted, 1 when it is refused.
  int result;
  const char* console;  // what the parse itself prints
  int32_t kernel_type;
  int32_t degree;
  double gamma;
  double coef0;
  // Not a field of kernel_options: it is seen only through the sink that the parse installs.
  bool quiet;
};

// Fields are checked only for the cases that parse.
const option_case option_cases[] = {
    {"", 0, "", 0, 3, 0, 0, false},
    {"     ", 0, "", 0, 3, 0, 0, false},
    {"-q", 0, "", 0, 3, 0, 0, true},
    {"-k 1 -q", 0, "", 1, 3, 0, 0, true},
    {"-q -k 3", 0, "", 3, 3, 0, 0, true},
    {"-k 1 -d 2 -g 0.5 -c -1.25", 0, "", 1, 2, 0.5, -1.25, false},
    {"  -k   3    -c 2  ", 0, "", 3, 3, 0, 2, false},
    {"-k 2 foo -d 5", 0, "", 2, 3, 0, 0, false},
    {"foo -k 2", 0, "", 0, 3, 0, 0, false},
    {"-d -1", 0, "", 0, -1, 0, 0, false},
    {"-g abc", 0, "", 0, 3, 0, 0, false},
    {"-g 1e-3 -d 2.9", 0, "", 0, 2, 1e-3, 0, false},
    {"-k 1x", 0, "", 1, 3, 0, 0, false},
    {"-k -q", 0, "", 0, 3, 0, 0, false},
    {"-k 1 -k 3 -d 4 -d 5", 0, "", 3, 5, 0, 0, false},
    {"-kernel 2 -degree 4", 0, "", 2, 4, 0, 0, false},
    // Only the space separates: the tab stays inside its token.
    {"-d 2\t-k 1", 0, "", 0, 2, 0, 0, false},
    {"-k", 1, "", 0, 0, 0, 0, false},
    {"-k 2 -g", 1, "", 0, 0, 0, 0, false},
    {"-k\t1", 1, "", 0, 0, 0, 0, false},
    {"-", 1, "", 0, 0, 0, 0, false},
    {"-x 1", 1, "unknown option\n", 0, 0, 0, 0, false},
    {"- 1", 1, "unknown option\n", 0, 0, 0, 0, false},
    {"-q -x 1", 1, "unknown option\n", 0, 0, 0, 0, false},
    {"-k 1 -x", 1, "", 0, 0, 0, 0, false},
    {"-x", 1, "", 0, 0, 0, 0, false},
    {"-k 4", 1, "", 0, 0, 0, 0, false},
    {"-k -1", 1, "", 0, 0, 0, 0, false},
    {"-k 2 -k 7", 1, "", 0, 0, 0, 0, false},
};

// Parses text as the sixth input of a call, starting from scribbled
// settings and with record_text installed as the sink.
int parse_text(const std::string& text, kernel_options& options) {
  options = scribbled_options;
  recorded_text.clear();
  // Installed before the parse, so that a parse which installs nothing is recognised by this sink
  // still being there.
  set_print_function(record_text);
  mxArray* option_text = test_host::make_text(text);
  const mxArray* prhs[6] = {nullptr, nullptr, nullptr,
                            nullptr, nullptr, option_text};
  const int result = parse_options(prhs[5], options);
  test_host::release(option_text);
  return result;
}

// Where print_message goes now: "console", "recorded" or "nowhere".
std::string probe_sink() {
  // Both places are emptied first, or the parse's own "unknown option" would be taken for part of
  // the probe.
  test_host::clear_console();
  recorded_text.clear();
  print_message("probe %d\n", 1);
  // Each named answer needs the exact text in one place and nothing in the other, so a message
  // sent to both matches none of them.
  if (test_host::console() == "probe 1\n" && recorded_text.empty())
    return "console";
  if (recorded_text == "probe 1\n" && test_host::console().empty())
    return "recorded";
  // Standard output is not looked at here, so a null sink reads as nowhere too.
  if (recorded_text.empty() && test_host::console().empty()) return "nowhere";
  // This matches no expected name, so the failing comparison prints what each place held.
  return "console: [" + test_host::console() + "] recorded: [" +
         recorded_text + "]";
}

// Useful only after the settings were scribbled over: then each of these values must have been
// written by the parse.
void expect_defaults(const kernel_options& options) {
  EXPECT_EQ(options.kernel_type, 0);
  EXPECT_EQ(options.degree, 3);
  EXPECT_EQ(options.gamma, 0);
  EXPECT_EQ(options.coef0, 0);
}

class OptionsParse : public ::testing::Test {
 protected:
  void SetUp() override { test_host::clear_console(); }
  // The sink outlives a test, so it is reset here; otherwise the next test would start with
  // record_text or print_nothing installed.
  void TearDown() override {
    set_print_function(nullptr);
    test_host::clear_console();
  }
  kernel_options options;
};

TEST_F(OptionsParse, GrammarTable) {
  for (const option_case& c : option_cases) {
    SCOPED_TRACE(std::string("option text [") + c.text + "]");
    test_host::clear_console();
    EXPECT_EQ(parse_text(c.text, options), c.result);
    // The refusal's message is expected on the host console although record_text is the installed
    // sink at that moment.
    EXPECT_EQ(test_host::console(), c.console);
    if (c.result != 0) {
      // A refused string installs no sink.
      EXPECT_EQ(probe_sink(), "recorded");
      continue;
    }
    EXPECT_EQ(options.kernel_type, c.kernel_type);
    EXPECT_EQ(options.degree, c.degree);
    // Compared without a tolerance: the text 1e-3 must give the same double as the literal in the
    // table.
    EXPECT_EQ(options.gamma, c.gamma);
    EXPECT_EQ(options.coef0, c.coef0);
    EXPECT_EQ(probe_sink(), c.quiet ? "nowhere" : "console");
  }
}

TEST_F(OptionsParse, NoOptionTextGivesDefaultsAndTheConsole) {
  options = scribbled_options;
  set_print_function(record_text);
  // A null input stands for a call without option text, which is accepted and still installs the
  // console sink.
  EXPECT_EQ(parse_options(nullptr, options), 0);
  expect_defaults(options);
  EXPECT_EQ(probe_sink(), "console");
}

TEST_F(OptionsParse, QuietLastsOnlyUntilTheNextParse) {
  ASSERT_EQ(parse_text("-q", options), 0);
  EXPECT_EQ(probe_sink(), "nowhere");
  ASSERT_EQ(parse_text("-k 1", options), 0);
  EXPECT_EQ(probe_sink(), "console");
  // A refused string leaves the previous call's sink in place.
  ASSERT_EQ(parse_text("-q", options), 0);
  ASSERT_EQ(parse_text("-x 1", options), 1);
  // The sink found here is the record_text that parse_text installed just before the refused
  // parse, not the quiet one of the "-q" call.
  EXPECT_EQ(probe_sink(), "recorded");
}

TEST_F(OptionsParse, LongTextWithManyTokensIsReadToTheEnd) {
  std::string text;
  // 700 rounds of 5 characters and the 14 added below make 3514 characters in 1405 tokens. The
  // options that matter come last, so a text or token list cut short would lose them.
  for (int k = 0; k < 700; ++k) text += "-d 1 ";
  text += "-c 0.5 -k 2 -q";
  ASSERT_GT(text.size(), 2048u);
  ASSERT_EQ(parse_text(text, options), 0);
  EXPECT_EQ(options.kernel_type, 2);
  EXPECT_EQ(options.degree, 1);
  EXPECT_EQ(options.coef0, 0.5);
  EXPECT_EQ(probe_sink(), "nowhere");
}

TEST_F(OptionsParse, SixthInputThatIsNotOneTextRowFails) {
  // A number, characters in two rows, two rows without any characters, and a logical row: each
  // misses a different part of what a text row is.
  mxArray* refused[] = {
      test_host::make_full(1, 1, {2}),
      test_host::make_text_matrix(2, 2, "-q-q"),
      test_host::make_text_matrix(2, 0, ""),
      test_host::make_other(test_host::array_kind::logical, 1, 2),
  };
  for (mxArray* input : refused) {
    const mxArray* prhs[6] = {nullptr, nullptr, nullptr,
                              nullptr, nullptr, input};
    set_print_function(record_text);
    EXPECT_EQ(parse_options(prhs[5], options), 1);
    EXPECT_EQ(probe_sink(), "recorded");
    test_host::release(input);
  }
}

class OptionsPrintMessage : public ::testing::Test {
 protected:
  void SetUp() override { test_host::clear_console(); }
  void TearDown() override {
    set_print_function(nullptr);
    test_host::clear_console();
  }
};

TEST_F(OptionsPrintMessage, HostSinkShowsPercentSignsAsTheyStand) {
  set_print_function(print_to_host);
  // The format is applied once, before the sink. What reaches the sink holds a bare percent sign,
  // which must not be read as a format again.
  print_message("Accuracy = %g%% (%d/%d)\n", 50.0, 1, 2);
  EXPECT_EQ(test_host::console(), "Accuracy = 50% (1/2)\n");
  test_host::clear_console();
  // Handed straight to the sink: used as a format, this text would ask for arguments that do not
  // exist.
  print_to_host("100%d %s done\n");
  EXPECT_EQ(test_host::console(), "100%d %s done\n");
}

TEST_F(OptionsPrintMessage, FullBufferArrivesWhole) {
  set_print_function(print_to_host);
  // With the newline this makes 511 characters, or 512 bytes with the closing null. The newline
  // comes last, so losing even one character shows.
  const std::string text(510, 'a');
  print_message("%s\n", text.c_str());
  EXPECT_EQ(test_host::console(), text + "\n");
}

// Where a message goes for each sink: the host console, standard output
// (no sink installed) or nowhere (quiet).
TEST_F(OptionsPrintMessage, EachSinkSendsTheTextWhereItBelongs) {
  const struct {
    const char* name;
    print_function_type sink;
    const char* console;
    const char* standard_output;
  } cases[] = {
      {"print_to_host", print_to_host, "kernel 2\n", ""},
      {"no sink", nullptr, "", "kernel 2\n"},
      {"print_nothing", print_nothing, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_host::clear_console();
    set_print_function(c.sink);
    // The capture must begin before the message is printed. Reading it below also ends it, which
    // lets the next pass start its own.
    testing::internal::CaptureStdout();
    print_message("kernel %d\n", 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.standard_output);
    EXPECT_EQ(test_host::console(), c.console);
  }
}

}  // namespace
