// What a line's wrapper trusts: the result word, the exit code and the JSON
// say the same of every flash, and the JSON is what the README documents.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>

#include "cli_support.h"

namespace clitest {
namespace {

constexpr const char* kFast = " --fast-clock --reenum 200";

// Just enough JSON to check a document against its description.
struct JsonValue {
  std::string type;  // string, number, boolean, null, array, object
  std::string text;  // a string's text
  std::vector<JsonValue> items;  // an array's items, or an object's values
  std::vector<std::string> keys;  // an object's keys, one per item
};

class JsonReader {
 public:
  explicit JsonReader(const std::string& text) : s_(text) {}
  bool Read(JsonValue* v) {
    if (!Value(v)) return false;
    Blanks();
    return at_ == s_.size();
  }

 private:
  void Blanks() {
    while (at_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[at_])) != 0) ++at_;
  }
  bool Word(const char* w) {
    const std::string word(w);
    if (s_.compare(at_, word.size(), word) != 0) return false;
    at_ += word.size();
    return true;
  }
  bool String(std::string* out) {
    if (s_[at_] != '"') return false;
    for (++at_; at_ < s_.size(); ++at_) {
      if (s_[at_] == '"') {
        ++at_;
        return true;
      }
      if (s_[at_] == '\\') {
        if (++at_ >= s_.size()) return false;
        if (s_[at_] == 'u') at_ += 4;  // kept out of the text; no test reads one
        else out->push_back(s_[at_] == 'n' ? '\n' : s_[at_] == 't' ? '\t' : s_[at_] == 'r' ? '\r' : s_[at_]);
        continue;
      }
      out->push_back(s_[at_]);
    }
    return false;
  }
  bool Value(JsonValue* v) {
    Blanks();
    if (at_ >= s_.size()) return false;
    const char c = s_[at_];
    if (c == '"') {
      v->type = "string";
      return String(&v->text);
    }
    if (c == '{' || c == '[') {
      const bool object = c == '{';
      v->type = object ? "object" : "array";
      ++at_;
      Blanks();
      if (at_ < s_.size() && s_[at_] == (object ? '}' : ']')) return ++at_, true;
      while (true) {
        Blanks();
        JsonValue item;
        if (object) {
          std::string key;
          if (!String(&key)) return false;
          Blanks();
          if (!Word(":") || !Value(&item)) return false;
          v->keys.push_back(key);
          v->items.push_back(item);
        } else {
          if (!Value(&item)) return false;
          v->items.push_back(item);
        }
        Blanks();
        if (Word(",")) continue;
        return Word(object ? "}" : "]");
      }
    }
    if (Word("true") || Word("false")) return v->type = "boolean", true;
    if (Word("null")) return v->type = "null", true;
    const std::size_t from = at_;
    while (at_ < s_.size() && std::strchr("+-0123456789.eE", s_[at_]) != nullptr) ++at_;
    v->type = "number";
    return at_ > from;
  }
  const std::string& s_;
  std::size_t at_ = 0;
};

JsonValue ParseJson(const std::string& text) {
  JsonValue v;
  EXPECT_TRUE(JsonReader(text).Read(&v)) << "not JSON:\n" << text;
  return v;
}

const JsonValue* Member(const JsonValue& object, const std::string& key) {
  for (std::size_t i = 0; i < object.keys.size(); ++i)
    if (object.keys[i] == key) return &object.items[i];
  return nullptr;
}

// One row of the README's table of the JSON summary.
struct Documented {
  std::string type;  // "string", "array of strings" ...
  bool nullable = false;
};

// The README's JSON table: field name to its type and whether it may be null.
std::map<std::string, Documented> ReadmeSchema(int* schema) {
  const std::string readme = ReadFile(VELASTRO_SOURCE_DIR "/README.md");
  std::smatch m;
  *schema = std::regex_search(readme, m, std::regex("The JSON summary \\(schema ([0-9]+)\\)")) ? std::stoi(m[1]) : -1;
  std::map<std::string, Documented> fields;
  std::istringstream in(readme);
  const std::regex row("^\\| `([a-z_\\[\\].]+)` \\| ([a-z ]+) \\| ([^|]+) \\|");
  for (std::string line; std::getline(in, line);) {
    if (!std::regex_search(line, m, row)) continue;
    fields[m[1]] = Documented{m[2], m[3].str() != "never "};
  }
  return fields;
}

bool Fits(const JsonValue& v, const Documented& d) {
  if (v.type == "null") return d.nullable;
  if (d.type == "boolean" || d.type == "string" || d.type == "number") return v.type == d.type;
  const std::string of = d.type == "array of strings" ? "string" : d.type == "array of objects" ? "object" : "";
  if (v.type != "array" || of.empty()) return false;
  for (const JsonValue& item : v.items)
    if (item.type != of) return false;
  return true;
}

// Every field present in the object is documented under `prefix`, fits its
// description, and every documented field is present.
void CheckAgainst(const JsonValue& object, const std::string& prefix, const std::map<std::string, Documented>& doc) {
  for (std::size_t i = 0; i < object.keys.size(); ++i) {
    const std::string& key = object.keys[i];
    const JsonValue& value = object.items[i];
    const auto it = doc.find(prefix + key);
    if (it == doc.end()) {
      ADD_FAILURE() << prefix << key << " is in the JSON but not in the README";
      continue;
    }
    EXPECT_TRUE(Fits(value, it->second)) << prefix << key << " is " << value.type << ", the README says "
                                         << it->second.type << (it->second.nullable ? " or null" : "");
  }
  for (const auto& [name, d] : doc) {
    if (name.rfind(prefix, 0) != 0 || name.find_first_of("[.", prefix.size()) != std::string::npos) continue;
    EXPECT_NE(Member(object, name.substr(prefix.size())), nullptr) << name << " is documented but missing";
  }
}

using CliResults = CliRun;

TEST_F(CliResults, JsonIsWhatTheReadmeDocuments) {
  int schema = 0;
  const std::map<std::string, Documented> doc = ReadmeSchema(&schema);
  ASSERT_GT(doc.size(), 10u) << "the README's JSON table was not found";
  // Rows of every kind: done, warn (a refused packet), failed, stopped (unplugged).
  const Result r = RunPiped(dir_, std::string("run small.cfg --sim 4 -q --json s.json --fault 2:resp=2 "
                                              "--fault 3:stall --fault 4:unplug=100") + kFast);
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  const JsonValue json = ParseJson(ReadFile(dir_ / "s.json"));
  CheckAgainst(json, "", doc);
  const JsonValue* boards = Member(json, "boards");
  ASSERT_NE(boards, nullptr);
  ASSERT_EQ(boards->items.size(), 4u);
  for (const JsonValue& b : boards->items) CheckAgainst(b, "boards[].", doc);
  const JsonValue* version = Member(json, "schema");
  ASSERT_NE(version, nullptr);
  EXPECT_NE(ReadFile(dir_ / "s.json").find("\"schema\": " + std::to_string(schema) + ","), std::string::npos);

  // What the run's records need: where, when, which script and log.
  const std::regex utc("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z");
  EXPECT_TRUE(std::regex_match(Member(json, "started")->text, utc)) << Member(json, "started")->text;
  EXPECT_TRUE(std::regex_match(Member(json, "ended")->text, utc)) << Member(json, "ended")->text;
  EXPECT_LE(Member(json, "started")->text, Member(json, "ended")->text);
  EXPECT_EQ(fs::path(Member(json, "script")->text), fs::canonical(dir_ / "small.cfg"));
  EXPECT_TRUE(fs::is_regular_file(Member(json, "log_file")->text)) << Member(json, "log_file")->text;
  EXPECT_EQ(Member(json, "host")->type, "string");
  std::vector<std::string> results;
  for (const JsonValue& b : boards->items) results.push_back(Member(b, "result")->text);
  EXPECT_EQ(results, (std::vector<std::string>{"done", "warn", "failed", "stopped"}));
}

struct WordCase {
  const char* args;
  const char* word;  // in the table and in the JSON
  int code;
};

TEST_F(CliResults, TableJsonAndExitCodeSayTheSame) {
  const WordCase cases[] = {
      {"--fault 1:resp=3", "warn", 0},
      {"--fault 1:resp=3 --strict", "failed", 1},
      {"", "done", 0},
  };
  for (const WordCase& c : cases) {
    const Result r = RunPiped(dir_, std::string("run small.cfg --sim 1 -q --json s.json ") + c.args + kFast);
    EXPECT_EQ(r.code, c.code) << c.args << r.out << r.err;
    EXPECT_TRUE(std::regex_search(r.out, std::regex(std::string("\nCOM10 +") + c.word + " "))) << c.args << r.out;
    const std::string json = ReadFile(dir_ / "s.json");
    EXPECT_NE(json.find(std::string("\"result\": \"") + c.word + "\""), std::string::npos) << c.args << json;
    EXPECT_NE(json.find("\"exit_code\": " + std::to_string(c.code)), std::string::npos) << c.args << json;
  }
}

TEST_F(CliResults, RefusedFlashFailsTheBoardRefusedGetvarOnlyWarns) {
  WriteScript("nosuch.cfg",
              "OXA_STORE bl1 stage1 10 100 images/bl1.bin\nOXA_WAIT\nOXA_COMMAND getstate 5\n"
              "OXA_COMMAND store uboot stage2 images/u-boot.bin 30\nOXA_WAIT\n"
              "OXA_FASTBOOT flash nosuchpart 30 images/boot.img\nOXA_FASTBOOT getvar version 5\n");
  const Result r = RunPiped(dir_, std::string("run nosuch.cfg --sim 2 --json s.json") + kFast);
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("0 of 2 flashes done"), std::string::npos) << r.out;
  EXPECT_EQ(Count(r.out, "failed: fastboot flash:nosuchpart: FAILpartition does not exist"), 2) << r.out;
  EXPECT_EQ(r.out.find("getvar:version"), std::string::npos) << "the list went on after the refusal\n" << r.out;
  const std::string json = ReadFile(dir_ / "s.json");
  EXPECT_EQ(Count(json, "\"result\": \"failed\""), 2) << json;
  EXPECT_EQ(Count(json, "\"reason\": \"FAILpartition does not exist\""), 2) << json;
  // The partition-type query before it was refused too: a warning only.
  EXPECT_EQ(Count(json, "\"warnings\": [\"fastboot getvar:partition-type:nosuchpart: FAIL"), 2) << json;
}

// The worker keeps one chunk buffer for its list: what an earlier image left
// in it must not make a tiny image look as if it had a length word.
TEST_F(CliResults, TinyImageIsRefusedWhateverCameBefore) {
  {
    std::ofstream(dir_ / "images/tiny.img", std::ios::binary) << "\x11\x22\x33\x44";
  }
  WriteScript("tiny.cfg",
              "OXA_STORE bl1 stage1 10 100 images/bl1.bin\nOXA_WAIT\nOXA_COMMAND getstate 5\n"
              "OXA_COMMAND dnload emmc boot 0x40000000 images/bootloader.bin 30 10\n"
              "OXA_COMMAND store uboot stage2 images/u-boot.bin 30\nOXA_WAIT\n"
              "OXA_FASTBOOT flash boot 30 images/tiny.img\n");
  const Result r = RunPiped(dir_, std::string("run tiny.cfg --sim 1 -q --json s.json") + kFast);
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  const std::string json = ReadFile(dir_ / "s.json");
  EXPECT_NE(json.find("\"failing_step\": \"download tiny.img\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"reason\": \"image header has no length\""), std::string::npos) << json;
}

}  // namespace
}  // namespace clitest
