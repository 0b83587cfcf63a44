/*
 * Parametrised cases feed JSON config files from the test data directory to
 * ConfigFileParser::Parse. Each case compares the boolean result, the ordered log lines with their
 * location stripped, and a text rendering of the four outputs against a table. Describe renders
 * the outputs as one line per entry, so a single string comparison covers every field and the
 * entry order. The kGood strings and VelaWith build the expected text of each variant. Further
 * tests check that a shipped config also passes ConfigChecker, and cover an absent file, the
 * function names in log tags, million-deep nesting and a file larger than the read buffer.
 */
#include "parse_cfg_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "log_capture.h"
#include "params_check.h"

namespace kesto::lidar {
namespace {

using spdlog::level::err;
using spdlog::level::info;
using Line = std::pair<spdlog::level::level_enum, std::string>;

// KESTO_TEST_DATA_DIR comes from the build, so "good" resolves to <dir>/config/good.json wherever
// the tests run.
std::string ConfigPath(const std::string& name) {
  return std::string(KESTO_TEST_DATA_DIR) + "/config/" + name + ".json";
}

std::string Describe(const KestoLidarCfg& cfg) {
  const LidarNetInfo& l = cfg.lidar_net_info;
  const HostNetInfo& h = cfg.host_net_info;
  return std::to_string(cfg.dev_type) + " '" + cfg.lidar_ip + "' " + h.host_ip + " '" +
         h.multicast_ip + "' lidar " + std::to_string(l.cmd_data_port) + " " +
         std::to_string(l.push_msg_port) + " " + std::to_string(l.point_data_port) + " " +
         std::to_string(l.imu_data_port) + " " + std::to_string(l.log_data_port) + " host " +
         std::to_string(h.cmd_data_port) + " " + std::to_string(h.push_msg_port) + " " +
         std::to_string(h.point_data_port) + " " + std::to_string(h.imu_data_port) + " " +
         std::to_string(h.log_data_port);
}

// The four results as one text: framework and logger, then each entry of both lists.
std::string Describe(const LidarCfgList& lidars, const LidarCfgList& custom,
                     const KestoLidarLoggerCfg& logger, const KestoLidarSdkFrameworkCfg& sdk) {
  // std::to_string turns the bool fields into 1 or 0, so a good file with master sdk and logging
  // on gives "master=1 log=1,500,./lidar_logs/".
  std::string text = "master=" + std::to_string(sdk.master_sdk) +
                     " log=" + std::to_string(logger.lidar_log_enable) + "," +
                     std::to_string(logger.lidar_log_cache_size) + "," + logger.lidar_log_path +
                     "\n";
  // Entries keep their list order and prefix, so a case also fails if an entry lands in the other
  // list or moves.
  for (const auto& cfg : lidars) text += "model " + Describe(cfg) + "\n";
  for (const auto& cfg : custom) text += "custom " + Describe(cfg) + "\n";
  return text;
}

// The entries of data/config/good.json, and the variants the cases below make of them.
const std::string kVela =
    "10 '' 192.168.1.50 '224.1.1.5' lidar 56000 56001 57000 58000 59000 host 56010 56011 57001 "
    "58001 59001";
// The lidar-side ports are the same in all three ORBIT entries; only the host side differs.
const std::string kOrbitOrbitPorts = "lidar 56100 56200 56300 56400 56500";
// Host address, empty multicast and host ports shared by both custom entries, which differ only in
// lidar_ip.
const std::string kOrbitFirstHost =
    "192.168.1.51 '' " + kOrbitOrbitPorts + " host 56110 56210 56310 56410 56510";
// dev_type 9 with an explicit lidar_ip marks an entry that ends up in the custom list.
const std::string kOrbit10 = "9 '192.168.1.10' " + kOrbitFirstHost;
const std::string kOrbit11 = "9 '192.168.1.11' " + kOrbitFirstHost;
// The ORBIT entry of the model list has an empty lidar_ip and its own host ports, 56120 upward.
const std::string kOrbitModel = "9 '' 192.168.1.52 '' " + kOrbitOrbitPorts +
                                " host 56120 56220 56320 56420 56520";
const std::string kGoodLog = "master=1 log=1,500,./lidar_logs/\n";
// Everything after the Vela line, so cases whose Vela section yields no entry expect kGoodLog +
// kGoodTail.
const std::string kGoodTail = "model " + kOrbitModel + "\ncustom " + kOrbit10 + "\ncustom " +
                              kOrbit11 + "\n";
const std::string kGood = kGoodLog + "model " + kVela + "\n" + kGoodTail;

// Only the first occurrence of from in kVela is replaced, and from must occur: if find returns
// npos, replace throws std::out_of_range. Each caller adds context to from to select a single
// field. For example, "56011 57001" picks host point_data_port after host push_msg_port, and
// replacing it with "56011 1" sets that port to 1.
std::string VelaWith(const std::string& from, const std::string& to) {
  std::string vela = kVela;
  vela.replace(vela.find(from), from.size(), to);
  return kGoodLog + "model " + vela + "\n" + kGoodTail;
}

const Line kMaster{info, "set master/slave sdk to master sdk"};
const Line kLogCfg{info,
                   "Lidar log cfg, lidar_log_enable:true, lidar_log_cache_size_MB:500, "
                   "lidar_log_path:./lidar_logs/"};
// These shared lines are the later links of the error chains that the failure cases expect, after
// the message naming the bad member.
const Line kParseError{err, "Parse lidar config failed, parse the config file has error!"};
const Line kOldCfg{err, "Parse vela lidar old cfg failed."};
const Line kNewCfg{err, "Parse vela lidar new cfg failed."};
const Line kLidarNet{err, "Parse vela lidar net info failed."};
const Line kHostNet{err, "Parse host net info failed."};

// The lidar text has " member" after the port name and the host text does not; lines are compared
// exactly, so these builders must keep that difference.
Line LidarPort(const std::string& port) {
  return {err, "Parse lidar net info failed, has not " + port + " member or " + port +
                   " is not uint."};
}
Line HostPort(const std::string& port) {
  return {err, "Parse host net info failed, has not " + port + " or " + port + " is not uint."};
}

struct ConfigCase {
  std::string name;  // data/config/<name>.json
  bool result;
  std::vector<Line> lines;
  // Compared only when result is true; failing cases leave it "".
  std::string parsed;  // Describe() of the results, for a true result
};

// Lets gtest print a failing parameter by its file name instead of as raw bytes.
std::ostream& operator<<(std::ostream& os, const ConfigCase& c) { return os << c.name; }

std::vector<ConfigCase> Cases() {
  const Line log_size{err,
                      "Parse json file failed, has not lidar_log_cache_size_MB member or "
                      "lidar_log_cache_size_MB is uint"};
  const Line log_path{err,
                      "Parse json file failed, has not lidar_log_path member or lidar_log_path "
                      "is uint"};
  const Line log_disable{info, "Kesto lidar logger disable."};
  const Line no_host_net{err,
                         "Parse lidar net info failed, has not host_net_info member or "
                         "host_net_info is not object or arry."};
  const Line no_lidar_net{err,
                          "Parse lidar net info failed, has not lidar_net_info member or "
                          "lidar_net_info is not object."};
  // Lines are listed in the exact order they are logged; a bad net member gives its own line, then
  // the section line, then kOldCfg or kNewCfg. Derived texts cut kGood: kGood.substr(kGood.find('
  // ')) keeps everything after "master=1", so prefixing "master=0" changes only that flag.
  // kGood.substr(kGood.find(',')) keeps ",500,./lidar_logs/..." after "log=1", giving log=0 with
  // size and path kept. When logging is disabled, the expected size is 0 and the expected path
  // "./" unless the file gives a string path. For lidar_port_65537 the expected lidar
  // cmd_data_port is 1.
  std::vector<ConfigCase> cases = {
      {"good", true, {kMaster, kLogCfg}, kGood},
      {"empty", false, {kParseError}, ""},
      {"trailing_comma", false, {kParseError}, ""},
      {"comment", false, {kParseError}, ""},
      {"text_after_root", false, {kParseError}, ""},
      {"root_array", false,
       {{err, "Parse lidar config failed, the config file root is not an object!"}}, ""},
      {"root_number", false,
       {{err, "Parse lidar config failed, the config file root is not an object!"}}, ""},
      {"only_braces", true,
       {{info, "set master/slave sdk to master sdk by default"}, log_disable},
       "master=1 log=0,0,./\n"},
      {"duplicate_key", true, {{info, "set master/slave sdk to slave sdk"}, log_disable},
       "master=0 log=0,0,./\n"},
      {"master_sdk_string", false, {{err, "set master/slave sdk error"}}, ""},
      {"master_sdk_false", true, {{info, "set master/slave sdk to slave sdk"}, kLogCfg},
       "master=0" + kGood.substr(kGood.find(' '))},
      {"master_sdk_absent", true,
       {{info, "set master/slave sdk to master sdk by default"}, kLogCfg}, kGood},
      {"log_enable_number", false, {kMaster, {err, "Lidar log enable data type is error"}}, ""},
      {"log_enable_false", true,
       {kMaster,
        {info,
         "Lidar log cfg, lidar_log_enable:false, lidar_log_cache_size_MB:500, "
         "lidar_log_path:./lidar_logs/"}},
       "master=1 log=0" + kGood.substr(kGood.find(','))},
      {"log_enable_false_without_size", false, {kMaster, log_size}, ""},
      {"log_size_negative", false, {kMaster, log_size}, ""},
      {"log_size_string", false, {kMaster, log_size}, ""},
      {"log_size_too_big", false, {kMaster, log_size}, ""},
      {"log_path_missing", false, {kMaster, log_path}, ""},
      {"log_path_number", false, {kMaster, log_path}, ""},
      {"log_disabled_path_number", true, {kMaster, log_disable},
       "master=1 log=0,0,./\n" + kGood.substr(kGoodLog.size())},
      {"log_disabled_path_string", true, {kMaster, log_disable},
       "master=1 log=0,0,/var/lidar/\n" + kGood.substr(kGoodLog.size())},
      {"vela_section_array", true, {kMaster, kLogCfg}, kGoodLog + kGoodTail},
      {"vela_section_string", true, {kMaster, kLogCfg}, kGoodLog + kGoodTail},
      {"host_net_info_missing", false, {kMaster, kLogCfg, no_host_net}, ""},
      {"host_net_info_string", false, {kMaster, kLogCfg, no_host_net}, ""},
      {"lidar_net_info_missing", false, {kMaster, kLogCfg, no_lidar_net, kLidarNet, kOldCfg}, ""},
      {"lidar_net_info_array", false, {kMaster, kLogCfg, no_lidar_net, kLidarNet, kOldCfg}, ""},
      {"lidar_port_65537", true, {kMaster, kLogCfg}, VelaWith("lidar 56000", "lidar 1")},
      {"lidar_port_minus_one", false,
       {kMaster, kLogCfg, LidarPort("imu_data_port"), kLidarNet, kOldCfg}, ""},
      {"host_port_65537", true, {kMaster, kLogCfg}, VelaWith("56011 57001", "56011 1")},
      {"host_port_minus_one", false,
       {kMaster, kLogCfg, HostPort("point_data_port"), kHostNet, kOldCfg}, ""},
      {"host_address_missing", false,
       {kMaster, kLogCfg, {err, "Parse host net info failed, has not host_ip or cmd_data_ip."},
        kHostNet, kOldCfg},
       ""},
      {"host_ip_number", false,
       {kMaster, kLogCfg, {err, "Parse host net info failed, host_ip is not string."}, kHostNet,
        kOldCfg},
       ""},
      {"cmd_data_ip_number", false,
       {kMaster, kLogCfg, {err, "Parse host net info failed, cmd_data_ip is not string."},
        kHostNet, kOldCfg},
       ""},
      {"host_ip_and_cmd_data_ip", true, {kMaster, kLogCfg}, kGood},
      {"cmd_data_ip_only", true, {kMaster, kLogCfg}, VelaWith("192.168.1.50", "10.0.0.1")},
      {"multicast_ip_number", false,
       {kMaster, kLogCfg,
        {err, "Parse host net info failed, has not multicast_ip or multicast_ip is not string."},
        kHostNet, kOldCfg},
       ""},
      {"multicast_ip_absent", true, {kMaster, kLogCfg}, VelaWith("'224.1.1.5'", "''")},
      {"old_form_lidar_ip_ignored", true, {kMaster, kLogCfg}, kGood},
      {"lidar_ip_item_number", false,
       {kMaster, kLogCfg,
        {err, "Parse lidar ip failed, has not lidar_ip member or lidar_ip is not object."},
        kNewCfg},
       ""},
      {"lidar_ip_single_string", true, {kMaster, kLogCfg},
       kGoodLog + "model " + kVela + "\nmodel 9 '' " + kOrbitFirstHost + "\nmodel " +
           kOrbitModel + "\n"},
      {"lidar_ip_empty_array", true, {kMaster, kLogCfg},
       kGoodLog + "model " + kVela + "\nmodel " + kOrbitModel + "\n"},
      {"host_net_info_empty_array", true, {kMaster, kLogCfg}, kGoodLog + "model " + kVela + "\n"},
      {"host_net_info_item_number", false,
       {kMaster, kLogCfg, {err, "Parse host net info failed, host_net_info item is not object."},
        kNewCfg},
       ""},
      {"new_form_host_port_missing", false,
       {kMaster, kLogCfg, HostPort("push_msg_port"), kHostNet, kNewCfg}, ""},
      {"new_form_lidar_port_missing", false,
       {kMaster, kLogCfg, LidarPort("log_data_port"), kLidarNet, kNewCfg}, ""},
      {"orbit_old_form", true, {kMaster, kLogCfg}, kGoodLog + "model " + kOrbitModel + "\n"},
  };
  // Five ports, two defects and two sides add 20 generated cases, such as
  // lidar_cmd_data_port_missing and host_log_data_port_mistyped. Each needs a matching file under
  // data/config and expects the old-form chain.
  for (const char* port :
       {"cmd_data_port", "push_msg_port", "point_data_port", "imu_data_port", "log_data_port"}) {
    for (const char* how : {"missing", "mistyped"}) {
      const std::string suffix = std::string(port) + "_" + how;
      cases.push_back({"lidar_" + suffix, false,
                       {kMaster, kLogCfg, LidarPort(port), kLidarNet, kOldCfg}, ""});
      cases.push_back(
          {"host_" + suffix, false, {kMaster, kLogCfg, HostPort(port), kHostNet, kOldCfg}, ""});
    }
  }
  return cases;
}

// The fixture holds no state; each case reaches the test only through GetParam().
class ConfigFileTest : public ::testing::TestWithParam<ConfigCase> {};

// What parsing one file gave: the result, the log lines without their location, and Describe()
// of the outputs ("" unless all four were made).
struct Parsed {
  bool result = false;
  std::vector<Line> lines;
  // Stays "" unless Parse left all four output pointers set.
  std::string described;
};

// The capture starts before the parser is built, so it records every line from construction and
// Parse. WithoutLocation strips the source tag, so these expectations do not depend on function
// names; a separate test checks those.
Parsed ParseFile(const std::string& path) {
  test::LogCapture capture;
  std::shared_ptr<LidarCfgList> lidars, custom;
  std::shared_ptr<KestoLidarLoggerCfg> logger;
  std::shared_ptr<KestoLidarSdkFrameworkCfg> sdk;
  ConfigFileParser parser(path);
  Parsed parsed;
  parsed.result = parser.Parse(lidars, custom, logger, sdk);
  for (const auto& line : capture.Lines()) {
    parsed.lines.emplace_back(line.level, test::WithoutLocation(line.message));
  }
  if (lidars && custom && logger && sdk) parsed.described = Describe(*lidars, *custom, *logger, *sdk);
  return parsed;
}

TEST_P(ConfigFileTest, GivesItsResultAndExactlyItsLogLines) {
  const ConfigCase& c = GetParam();
  const Parsed parsed = ParseFile(ConfigPath(c.name));
  EXPECT_EQ(parsed.result, c.result);
  EXPECT_EQ(parsed.lines, c.lines);
  // Only successful cases compare outputs, because a failing Parse may build some outputs but not
  // others.
  if (c.result) {
    EXPECT_EQ(parsed.described, c.parsed);
  }
}

// The generator makes each case name a test-name suffix, which gtest requires to be unique and
// made of letters, digits and underscores; the file names in Cases() keep to this.
INSTANTIATE_TEST_SUITE_P(Files, ConfigFileTest, ::testing::ValuesIn(Cases()),
                         [](const auto& test_case) { return test_case.param.name; });

// The config.json the Windows zip ships beside cloudpump.exe is taken as it is, by the parser
// and by the checks a start makes after it: both model sections on the one host address.
TEST(ConfigFileParserTest, TheShippedWindowsConfigIsAccepted) {
  // KESTO_WINDOWS_CONFIG is a build-supplied path to the packaged config rather than a file under
  // the test data directory.
  const Parsed parsed = ParseFile(KESTO_WINDOWS_CONFIG);
  ASSERT_TRUE(parsed.result);
  EXPECT_EQ(parsed.lines,
            (std::vector<Line>{kMaster,
                               {info,
                                "Lidar log cfg, lidar_log_enable:false, "
                                "lidar_log_cache_size_MB:500, lidar_log_path:./"}}));
  EXPECT_EQ(parsed.described,
            "master=1 log=0,500,./\n"
            "model 10 '' 192.168.1.50 '' lidar 56000 56000 57000 58000 59000 host 56001 56002 "
            "57001 58001 59001\n"
            "model 9 '' 192.168.1.50 '' lidar 56100 56200 56300 56400 56500 host 56101 56201 "
            "56301 56401 56501\n");

  // A fresh Parse gives ConfigChecker its own outputs, since ParseFile does not return the
  // pointers.
  std::shared_ptr<LidarCfgList> lidars, custom;
  std::shared_ptr<KestoLidarLoggerCfg> logger;
  std::shared_ptr<KestoLidarSdkFrameworkCfg> sdk;
  ASSERT_TRUE(ConfigFileParser(KESTO_WINDOWS_CONFIG).Parse(lidars, custom, logger, sdk));
  EXPECT_TRUE(ConfigChecker(lidars, custom).Check());
}

TEST(ConfigFileParserTest, MissingFileFailsAtInfoLevelAndCreatesNothing) {
  test::LogCapture capture;
  std::shared_ptr<LidarCfgList> lidars;
  std::shared_ptr<LidarCfgList> custom;
  std::shared_ptr<KestoLidarLoggerCfg> logger;
  std::shared_ptr<KestoLidarSdkFrameworkCfg> sdk;
  ConfigFileParser parser(ConfigPath("no_such_file"));
  EXPECT_FALSE(parser.Parse(lidars, custom, logger, sdk));
  // Exactly one line: a file that cannot be opened ends Parse before any setting is read or
  // logged.
  ASSERT_EQ(capture.Lines().size(), 1u);
  EXPECT_EQ(capture.Lines()[0].level, info);
  EXPECT_EQ(capture.Texts()[0], "Parse lidar config failed, can not open json config file!");
  // Not one output pointer is created on this path.
  EXPECT_FALSE(lidars || custom || logger || sdk);
}

// The framework and log settings are read as steps of Parse; the sections by their own helpers.
TEST(ConfigFileParserTest, MessagesNameTheOperationThatReportsThem) {
  const struct {
    std::string file;
    std::vector<std::string> functions;  // of each line, in order
  } cases[] = {
      {"lidar_push_msg_port_missing",
       {"Parse", "Parse", "ParseLidarNetInfo", "ParseTypeLidarCfg", "ParseLidarCfg"}},
      {"only_braces", {"Parse", "Parse"}},
      {"master_sdk_string", {"Parse"}},
      {"log_enable_number", {"Parse", "Parse"}},
      {"log_path_missing", {"Parse", "Parse"}},
      {"empty", {"Parse"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // A capture per iteration, so lines from earlier files do not pile up.
    test::LogCapture capture;
    std::shared_ptr<LidarCfgList> lidars, custom;
    std::shared_ptr<KestoLidarLoggerCfg> logger;
    std::shared_ptr<KestoLidarSdkFrameworkCfg> sdk;
    ConfigFileParser parser(ConfigPath(c.file));
    parser.Parse(lidars, custom, logger, sdk);
    std::vector<std::string> functions;
    for (const auto& line : capture.Lines()) {
      // Tagged messages carry two spaces, "[parse_cfg_file.cpp] [", the function name, then "]".
      const std::string tag = "  [parse_cfg_file.cpp] [";
      const size_t at = line.message.find(tag);
      // When the tag is absent the whole message is kept, so a mismatch shows the raw line. For
      // example, "...  [parse_cfg_file.cpp] [ParseLidarNetInfo] ..." yields "ParseLidarNetInfo".
      const size_t from = at == std::string::npos ? at : at + tag.size();
      functions.push_back(at == std::string::npos
                              ? line.message
                              : line.message.substr(from, line.message.find(']', from) - from));
    }
    EXPECT_EQ(functions, c.functions);
  }
}

// Nesting depth is bounded only by memory: a file of a million nested arrays is read without
// recursion and ends as a plain result, never as an overflowed stack.
TEST(ConfigFileParserTest, DeeplyNestedFilesGiveAResultNotACrash) {
  std::string good;
  {
    std::ifstream in(ConfigPath("good"), std::ios::binary);
    good.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Everything after the first '{' is good.json's members plus its closing brace, so "{\"deep\":
  // X, " + good_members is the same object with one extra member first.
  const std::string good_members = good.substr(good.find('{') + 1);
  // nested(3, true) is "[[[]]]" and nested(3, false) is "[[[", which ends before any bracket
  // closes.
  const auto nested = [](size_t depth, bool closed) {
    return std::string(depth, '[') + (closed ? std::string(depth, ']') : std::string());
  };
  const Line not_object{err, "Parse lidar config failed, the config file root is not an object!"};
  const Line item{err, "Parse host net info failed, host_net_info item is not object."};
  const struct {
    const char* name;
    std::string text;
    bool result;
    std::vector<Line> lines;
  } cases[] = {
      {"unclosed", nested(1000000, false), false, {kParseError}},
      {"closed_root_array", nested(1000000, true), false, {not_object}},
      {"unclosed_inside_object", "{\"deep\": " + nested(1000000, false), false, {kParseError}},
      // A deep value under an unknown key is ignored like any other unknown member.
      {"deep_unknown_member", "{\"deep\": " + nested(1000000, true) + ", " + good_members, true,
       {kMaster, kLogCfg}},
      // Valid JSON of the wrong shape: the first "ORBIT" wins and its hosts are arrays.
      {"deep_host_list", "{\"ORBIT\": {\"host_net_info\": " + nested(100000, true) + "}, " +
                             good_members,
       false, {kMaster, kLogCfg, item, kNewCfg}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case writes its own uniquely named file, so runs running at the same time do not share
    // paths.
    const std::string path =
        testing::TempDir() + test::UniqueName(std::string("kesto_nested_") + c.name) + ".json";
    {
      std::ofstream out(path, std::ios::binary);
      out << c.text;
      ASSERT_TRUE(out.good());
    }
    const Parsed parsed = ParseFile(path);
    EXPECT_EQ(parsed.result, c.result);
    EXPECT_EQ(parsed.lines, c.lines);
    if (c.result) {
      // Success is expected only for the ignored deep member, so the outputs must equal good.json
      // exactly.
      EXPECT_EQ(parsed.described, kGood);
    }
    std::remove(path.c_str());
  }
}

// A configuration larger than the stream's 32768-byte read buffer is read across refills. The
// file name carries the process id: other builds of this test may run at the same time.
TEST(ConfigFileParserTest, ReadsAFileLargerThanTheReadBuffer) {
  const std::string path = testing::TempDir() + test::UniqueName("kesto_large_config") + ".json";
  {
    std::ifstream good(ConfigPath("good"), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(good)), std::istreambuf_iterator<char>());
    std::ofstream out(path, std::ios::binary);
    // 40000 leading spaces exceed the 32768-byte buffer, so the opening brace arrives only after a
    // refill; leading whitespace is valid JSON.
    out << std::string(40000, ' ') << text;
  }
  const Parsed parsed = ParseFile(path);
  EXPECT_TRUE(parsed.result);
  EXPECT_EQ(parsed.described, kGood);
  std::remove(path.c_str());
}

}  // namespace
}  // namespace kesto::lidar
