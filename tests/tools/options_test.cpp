// The command line: options read from the one table, --help, --version, --then, md5 and the
// usage errors, with exit codes and what goes to each stream.
#include "options.h"
#include "run_capture.h"
#include "socket/io_limits.h"
#include "tls/tls.h"
#include "wording.h"

#include "quorvel/quorvel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using quorvel::test::run_captured;

struct option_case {
    std::vector<std::string> words;
    std::string input;
    int code;
    std::string out_has; // a part of standard output ("" checks nothing)
    std::string err_has; // a part of standard error; "" means it stays empty
};

const std::string md5_abc = "900150983cd24fb0d6963f7d28e17f72\n";

TEST(CommandLine, ExitCodesAndMessages) {
    const option_case cases[] = {
        {{}, "", exit_usage, "", "usage: quorvel [OPTIONS] URL\n       quorvel COMMAND"},
        {{"--help"}, "", exit_ok, "commands:", ""},
        {{"--version"},
         "",
         exit_ok,
         std::string("quorvel ") + QUORVEL_VERSION_STRING +
             " (TLS: " + quorvel::tls::backend_description() + ")\n",
         ""},
        {{"get", "--help"}, "", exit_ok, "-o, --output FILE", ""},
        {{"post", "-h"}, "", exit_ok, "usage: quorvel post [OPTIONS] URL DATA", ""},
        {{"frob"},
         "",
         exit_usage,
         "",
         "quorvel: unknown command 'frob': the commands are get, post, last and md5, and a URL "
         "is [http://]HOST[:PORT]/PATH (quorvel --help)\n"},
        {{"get", "-q", "h"}, "", exit_usage, "", "quorvel get: unknown option '-q'"},
        {{"md5", "-b", "x"}, "", exit_usage, "", "unknown option '-b'"},
        {{"get", "h", "-o"}, "", exit_usage, "", "option '-o' needs a FILE"},
        {{"get", "--output=", "h"}, "", exit_usage, "", "needs a FILE"},
        {{"get"}, "", exit_usage, "", "missing the target"},
        {{"get", "FTP://h/"},
         "",
         exit_usage,
         "",
         "quorvel get: URL rejected: only http:// and https://"},
        {{"get", "h", "80", "/", "extra"}, "", exit_usage, "", "unexpected argument 'extra'"},
        {{"post", "h:1/"}, "", exit_usage, "", "expected DATA"},
        {{"last", "x"}, "", exit_usage, "", "takes no arguments"},
        {{"md5", "abc"}, "", exit_ok, md5_abc, ""},
        {{"md5", "-"}, "abc", exit_ok, md5_abc, ""},
        {{"md5"}, "abc", exit_ok, md5_abc, ""},
        {{"md5", "--", "-x"}, "", exit_ok, "d25c186e3f3096a9ff4a918f7b3141d4\n", ""},
        {{"md5", "-"},
         std::string("a\0b", 3),
         exit_ok,
         "0cc175b9c0f1b6a831c399e269772661\n",
         "only the bytes before it are digested"},
        // After "--", "-" is a text and "--then" an operand; standard input is digested piece by
        // piece, across piece boundaries and up to a zero byte beyond the first piece.
        {{"md5", "--", "-"}, "abc", exit_ok, "336d5ebc5436534e61d16e63ddfca327\n", ""},
        {{"md5", "-"}, std::string(200000, 'a'), exit_ok, "561b1994f6baacd6e5eaf4baaa12849f\n", ""},
        {{"md5", "-"},
         std::string(70000, 'a') + std::string("\0b", 2),
         exit_ok,
         "0b21388e04a856f824a29c58d71c8d40\n",
         "only the bytes before it are digested"},
        {{"post", "127.0.0.1:1/", "--", "--then"},
         "",
         exit_request_failed,
         "",
         "Failed to connect to 127.0.0.1 port 1"},
        {{"md5", "a", "b"}, "", exit_usage, "", "at most one TEXT"},
        {{"md5", "abc", "--then"}, "", exit_usage, "", "--then needs a command on both sides"},
        // The chain stops at the first command that fails; what ran before it stays printed.
        {{"md5", "abc", "--then", "frob", "--then", "md5", "x"},
         "",
         exit_usage,
         md5_abc,
         "unknown command 'frob'"},
    };
    for (const option_case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        const auto run = run_captured(c.words, c.input);
        EXPECT_EQ(run.code, c.code);
        EXPECT_NE(run.out.find(c.out_has), std::string::npos) << run.out;
        if (c.err_has.empty())
            EXPECT_EQ(run.err, "");
        else
            EXPECT_NE(run.err.find(c.err_has), std::string::npos) << run.err;
    }
    EXPECT_EQ(run_captured({"md5", "abc", "--then", "frob", "--then", "md5", "x"}).out, md5_abc);
    // An unknown command is told in one line, without the whole usage after it.
    EXPECT_EQ(run_captured({"frob"}).err.find("usage:"), std::string::npos);
}

TEST(Wording, CountsTakeTheSingularForOne) {
    EXPECT_EQ(count_of(1, "second"), "1 second");
    EXPECT_EQ(count_of(0, "second"), "0 seconds");
    EXPECT_EQ(count_of(20, "second"), "20 seconds");
}

// A command's help shows its own options from the table, and no other command's.
TEST(CommandLine, HelpOfACommandListsOnlyItsOptions) {
    const std::string md5_help = run_captured({"md5", "--help"}).out;
    EXPECT_NE(md5_help.find("--help"), std::string::npos);
    EXPECT_EQ(md5_help.find("--body-only"), std::string::npos);
    EXPECT_EQ(md5_help.find("--output"), std::string::npos);
    const std::string get_help = run_captured({"get", "--help"}).out;
    for (std::size_t i = 0; i < option_count; ++i) {
        if ((options[i].commands & for_get) != 0) {
            EXPECT_NE(get_help.find(options[i].long_name), std::string::npos)
                << options[i].long_name;
        }
    }
    // -b is described as what it is: normalised text, cut at a zero byte.
    EXPECT_NE(get_help.find("cut at the first zero byte"), std::string::npos);
    // Results and exit codes belong to the commands that make requests, with the library's own
    // time limit.
    const auto limit =
        std::chrono::duration_cast<std::chrono::seconds>(quorvel::io_limits::standard_limit);
    EXPECT_NE(get_help.find("progress for " + std::to_string(limit.count()) + " seconds"),
              std::string::npos)
        << get_help;
    EXPECT_NE(get_help.find("Exit codes:"), std::string::npos);
    EXPECT_EQ(md5_help.find("Exit codes:"), std::string::npos);
}

struct parse_case {
    std::vector<std::string> args;
    output_form form;
    std::string file;
    std::vector<std::string> operands;
};

TEST(ParseOptions, OptionsMayStandAnywhereUntilDoubleDash) {
    const parse_case cases[] = {
        {{"-o", "f", "h"}, output_form::full, "f", {"h"}},
        {{"h", "--output=f"}, output_form::full, "f", {"h"}},
        {{"h", "--output", "-b"}, output_form::full, "-b", {"h"}}, // a value is taken as it is
        {{"-b", "h", "-s"}, output_form::status_only, "", {"h"}},  // the last form wins
        {{"h", "--", "-b", "--"}, output_form::full, "", {"h", "-b", "--"}},
        {{"h", "-", "d"}, output_form::full, "", {"h", "-", "d"}},
    };
    for (const parse_case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        settings how;
        arguments operands;
        std::string error;
        ASSERT_TRUE(parse_options(for_post, c.args, how, operands, error)) << error;
        EXPECT_EQ(how.form, c.form);
        EXPECT_EQ(how.output_file, c.file);
        EXPECT_EQ(operands, c.operands);
    }
}

} // namespace
