// Boards that misbehave: every injected fault gives the worker's outcome for
// it, checked by the board's exact log lines, the traces that go with them,
// and the run observer. A failure path ends the worker with its row deleted and
// its slot free; what is not a failure is logged and the run goes on.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/messages.h"
#include "tests/transfer/worker_bench.h"
#include "tests/transfer/worker_lines.h"
#include "transfer/device_packet.h"

namespace vxtest {
namespace {

// The defaults place the fault at byte 0 with a general failure as its error. Cases pass another
// error where the worker tells error codes apart, and use value for a response code or a reply
// length.
sim::Fault MakeFault(sim::FaultKind kind, sim::Unit unit, std::uint64_t atByte = 0, std::uint32_t value = 0,
                     std::uint32_t error = sys::kErrorGenFailure) {
  sim::Fault f;
  f.kind = kind;
  f.unit = unit;
  f.atByte = atByte;
  f.value = value;
  f.error = error;
  return f;
}

// The expected lines of each case start with kStart and end with kExit, so a worker that fails
// must still log its exit.
const char16_t* const kStart = u"Write thread Start##################";
const char16_t* const kExit = u"Write thread Exit##################";

// The lines of a response read and dumped.
std::vector<std::u16string> Response(const Lines& l, const char16_t* command, const char16_t* response,
                                     std::vector<std::u16string> payload) {
  // Four fixed lines come first, then the payload lines, then the ruler. Callers pass bare texts;
  // the Lines object turns them into lines for the board's port.
  std::vector<std::u16string> out = {l.Log(u"Start Read Response Packet"), l.Log(kDisplayResponse),
                                     l.Log(std::u16string(u"Command : ") + command),
                                     l.Log(std::u16string(u"Response : ") + response)};
  for (auto& p : payload) out.push_back(l.Log(p));
  out.push_back(l.Log(kResponseRuler));
  return out;
}

// The lines of a packet write that was answered: Write End and the dump.
std::vector<std::u16string> Answered(const Lines& l, const char16_t* command, const char16_t* response,
                                     std::vector<std::u16string> payload) {
  // "Write End" stands for the packet having gone out, so it comes before anything about the
  // response. Cases whose write fails do not use this helper.
  std::vector<std::u16string> out = {l.Log(u"Write End")};
  for (auto& line : Response(l, command, response, std::move(payload))) out.push_back(line);
  return out;
}

// Puts groups of lines together in the order given, so that a case can mix single lines with whole
// response dumps.
std::vector<std::u16string> Join(std::vector<std::vector<std::u16string>> parts) {
  std::vector<std::u16string> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The undisturbed answer to a getstate packet. After a fault it shows that the worker went on and
// that the next exchange was normal.
std::vector<std::u16string> GetstateAnswered(const Lines& l) {
  return Answered(l, u"OXA_GETSTATE( 05 )", u"OK( 00 )", {u"Pay Load Length : 1( 01 )", u"Data : 02 "});
}

// One row of the table. Script and lines are functions because image paths and the port exist only
// after the test has built its bench. An empty fault list means that the script or the board's
// configuration brings about the outcome by itself. failedIndex is -1 for a completed run, and
// outcomes leaves out commands that never ended.
struct FaultCase {
  // Becomes part of the test's name, so it must be unique and made of letters, digits and
  // underscores.
  const char* name;
  sim::Stage stage;
  std::function<void(sim::BoardConfig&)> configure;  // may be empty
  std::function<void(WorkerBench&, ScriptBuilder&)> script;
  std::vector<sim::Fault> faults;
  std::function<std::vector<std::u16string>(const Lines&, WorkerBench&)> lines;
  RunEnd end;
  std::int64_t failedIndex;
  std::vector<std::string> outcomes;
  std::vector<std::u16string> traces;  // in this order among the traces
};

// Holds no state; the test builds a new bench for each case, so faults and logs cannot leak from
// one case into the next.
class WorkerFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(WorkerFault, GivesTheDesignedOutcome) {
  const FaultCase& c = GetParam();
  WorkerBench bench;
  const int board = bench.AddBoard([&](sim::BoardConfig& cfg) {
    cfg.startStage = c.stage;
    // Applied after the stage is set, so a case may change that too. The test calls it only if it
    // is present, since an empty std::function throws when called.
    if (c.configure) c.configure(cfg);
  });
  // The faults are in place before the launch, so even the worker's first transfer can meet one.
  for (const sim::Fault& f : c.faults) bench.Sim().AddFault(board, f);
  bench.List(0, board);
  ScriptBuilder s;
  c.script(bench, s);
  ASSERT_TRUE(bench.Launch(0, s));
  // Waits for the slot's release and an idle dialog as well, so the log read below is complete.
  ASSERT_TRUE(bench.WaitEnded(0)) << bench.Traces().Dump();

  const Lines l(bench.Port(0));
  // The whole list is compared, so an extra line or a changed order fails the case just as a
  // missing line does. Both sides become UTF-8 to be readable in a failure message.
  EXPECT_EQ(Utf8Lines(bench.Posts().LogLines(bench.Port(0))), Utf8Lines(c.lines(l, bench)));
  RunEvent end;
  ASSERT_TRUE(bench.Runs().Ended(0, &end));
  EXPECT_EQ(Utf8(RunEndName(end.end)), Utf8(RunEndName(c.end)));
  EXPECT_EQ(end.failedIndex, c.failedIndex);
  EXPECT_EQ(bench.Runs().Outcomes(0), c.outcomes);
  // The traces must appear in the given order, but others may lie between them. After a hit the
  // search goes on behind it; after a miss it stays where it was, so the remaining traces are
  // still checked.
  int from = 0;
  for (const auto& t : c.traces) {
    const int at = bench.Traces().IndexOf(t, from);
    EXPECT_GE(at, 0) << "missing trace " << Utf8(t) << "\n" << bench.Traces().Dump();
    if (at >= 0) from = at + 1;
  }
  // Whatever happened, the row went and the slot is free.
  const auto deletions = bench.Posts().Of(WM_DELETE_LISTCTRL_ITEM);
  // Must stop the test here, because back() on an empty vector is undefined.
  ASSERT_FALSE(deletions.empty());
  EXPECT_EQ(deletions.back().text, bench.Port(0));
  EXPECT_EQ(deletions.back().lParam, 1);
  EXPECT_EQ(bench.State(0), SlotState::Free);
}

using sim::FaultKind;
using sim::Stage;
using sim::Unit;

// The rows are filled by position, so their values must keep the order of FaultCase's fields.
// Indexes count records and not script calls: Dnload and StorePacket add two, Flash adds five.
// Cases that run into a time-out pass a short one, since the worker waits it out.
const FaultCase kCases[] = {
    {"packet_write_completes_with_zero_bytes", Stage::kBootLoader, {},
     [](WorkerBench&, ScriptBuilder& s) { s.Getstate(1); },
     {MakeFault(FaultKind::kZeroBytes, Unit::kPacket)},
     [](const Lines& l, WorkerBench&) { return std::vector<std::u16string>{l.Log(kStart), l.Log(u"Write Fail"), l.Log(kExit)}; },
     RunEnd::Failed, 0, {"0:failed"}, {}},
    {"packet_write_stalls", Stage::kBootLoader, {},
     [](WorkerBench&, ScriptBuilder& s) { s.Getstate(1); },
     {MakeFault(FaultKind::kStall, Unit::kPacket)},
     [](const Lines& l, WorkerBench&) { return std::vector<std::u16string>{l.Log(kStart), l.Log(u"Write TimeOut"), l.Log(kExit)}; },
     RunEnd::Failed, 0, {"0:failed"}, {}},
    {"time_out_of_zero_allows_no_waiting", Stage::kBootLoader,
     [](sim::BoardConfig& cfg) { cfg.latencyUs = 200000; },
     [](WorkerBench&, ScriptBuilder& s) { s.Getstate(0); },
     {},
     [](const Lines& l, WorkerBench&) { return std::vector<std::u16string>{l.Log(kStart), l.Log(u"Write TimeOut"), l.Log(kExit)}; },
     RunEnd::Failed, 0, {"0:failed"}, {}},
    {"response_never_comes", Stage::kBootLoader, {},
     [](WorkerBench&, ScriptBuilder& s) { s.Getstate(1); },
     {MakeFault(FaultKind::kStall, Unit::kReply)},
     [](const Lines& l, WorkerBench&) {
       // The stall hits the reply and not the packet, so the write is logged as finished and the
       // time-out belongs to the read. No dump follows, because nothing was received.
       return std::vector<std::u16string>{l.Log(kStart), l.Log(u"Write End"), l.Log(u"Start Read Response Packet"),
                                          l.Log(u"Read Response Packet TimeOut"), l.Log(kExit)};
     },
     RunEnd::Failed, 0, {"0:failed"}, {}},
    {"response_read_cancelled", Stage::kBootLoader, {},
     [](WorkerBench&, ScriptBuilder& s) { s.Getstate(1); },
     {MakeFault(FaultKind::kZeroBytes, Unit::kReply)},
     [](const Lines& l, WorkerBench&) {
       // The read ends with no bytes and the default error, which the worker logs as a cancelled
       // read. The trace shows the count of 0.
       return std::vector<std::u16string>{l.Log(kStart), l.Log(u"Write End"), l.Log(u"Start Read Response Packet"),
                                          l.Log(u"Read Fail by Calling Cancel IO"), l.Log(kExit)};
     },
     RunEnd::Failed, 0, {"0:failed"}, {u"dwRt of GetOverlappedResult :  0\n"}},
    {"response_read_aborted_like_cancelled", Stage::kBootLoader, {},
     [](WorkerBench&, ScriptBuilder& s) { s.Getstate(1); },
     {MakeFault(FaultKind::kZeroBytes, Unit::kReply, 0, 0, sys::kErrorOperationAborted)},
     [](const Lines& l, WorkerBench&) {
       // The same lines and trace as for the default error: an aborted read is not treated
       // differently.
       return std::vector<std::u16string>{l.Log(kStart), l.Log(u"Write End"), l.Log(u"Start Read Response Packet"),
                                          l.Log(u"Read Fail by Calling Cancel IO"), l.Log(kExit)};
     },
     RunEnd::Failed, 0, {"0:failed"}, {u"dwRt of GetOverlappedResult :  0\n"}},
    {"response_empty", Stage::kBootLoader, {},
     [](WorkerBench&, ScriptBuilder& s) { s.Getstate(1); },
     {MakeFault(FaultKind::kEmptyReply, Unit::kReply)},
     [](const Lines& l, WorkerBench&) {
       // Here the read itself succeeds but brings no data. No log line names the reason, so the
       // trace is what tells this case from others. The run fails, whereas an empty fastboot reply
       // gives just a warning.
       return std::vector<std::u16string>{l.Log(kStart), l.Log(u"Write End"), l.Log(u"Start Read Response Packet"),
                                          l.Log(kExit)};
     },
     RunEnd::Failed, 0, {"0:failed"}, {u"dwRt of GetOverlappedResult :  0\n"}},
    {"error_code_of_a_plain_packet_is_only_logged", Stage::kBootLoader, {},
     [](WorkerBench&, ScriptBuilder& s) { s.Getstate(1).Getstate(1); },
     {MakeFault(FaultKind::kResponseCode, Unit::kPacket, 0, RESP_ERR_WRITE)},
     [](const Lines& l, WorkerBench&) {
       // The error code is dumped together with the normal payload and counts as a warning. The
       // fault is used up by the first packet, so the second getstate gets OK and the run
       // completes.
       return Join({{l.Log(kStart)},
                    Answered(l, u"OXA_GETSTATE( 05 )", u"ERR_WRITE( 03 )", {u"Pay Load Length : 1( 01 )", u"Data : 02 "}),
                    GetstateAnswered(l),
                    {l.Log(kExit)}});
     },
     RunEnd::Completed, -1, {"0:warning", "1:ok"}, {}},
    {"refused_dnload_skips_its_image", Stage::kBootLoader, {},
     [](WorkerBench& b, ScriptBuilder& s) {
       // The dnload packet is record 0 and its image record 1, which makes the getstate record 2.
       s.Dnload(STORAGE_UFS, 3, 0x1000, b.MakeImage("ufs.bin", 5000)).Getstate(1);
     },
     {MakeFault(FaultKind::kResponseCode, Unit::kPacket, 0, RESP_ERR_FILE)},
     [](const Lines& l, WorkerBench&) {
       // The refused packet makes the worker skip the image: there is no "Transfer Done" line, and
       // the outcomes go from 0 straight to 2. The refusal is a warning, so the run still counts
       // as completed.
       return Join({{l.Log(kStart)},
                    Answered(l, u"OXA_DNLOAD( 01 )", u"ERR_FILE( 02 )", {u"Pay Load Length : 0( 00 )"}),
                    GetstateAnswered(l),
                    {l.Log(kExit)}});
     },
     RunEnd::Completed, -1, {"0:warning", "2:ok"}, {}},
    {"refused_image_data_is_only_logged", Stage::kBootLoader, {},
     [](WorkerBench& b, ScriptBuilder& s) { s.StorePacket(b.MakeImage("st.bin", std::vector<std::uint8_t>{1, 2, 3})); },
     {MakeFault(FaultKind::kResponseCode, Unit::kRawImage, 0, RESP_ERR_VERIFY)},
     [](const Lines& l, WorkerBench& b) {
       // Two responses are expected. The first accepts the packet; the second comes after the
       // image has been sent and carries the error, still under the store command. Since the data
       // has already gone out, the code gives a warning for record 1 and the run completes.
       return Join({{l.Log(kStart)},
                    Answered(l, u"OXA_STORE( 08 )", u"OK( 00 )", {u"Pay Load Length : 0( 00 )"}),
                    {l.Log(u"Transfer Done : " + Wide((b.Folder() / "st.bin").string()))},
                    Response(l, u"OXA_STORE( 08 )", u"ERR_VERIFY( 05 )", {u"Pay Load Length : 2( 02 )", u"Data : 06 00 "}),
                    {l.Log(kExit)}});
     },
     RunEnd::Completed, -1, {"0:ok", "1:warning"}, {}},
    {"fastboot_getvar_fail_warns_erase_fail_ends_the_list", Stage::kFastboot, {},
     [](WorkerBench&, ScriptBuilder& s) { s.Fastboot("getvar:nosuch", 14, 10, 0, 5).Erase("nosuch").GetvarVersion(); },
     {},
     [](const Lines& l, WorkerBench&) {
       // The board refuses both unknown names without an injected fault. A failed getvar is a
       // warning and the list goes on; a failed erase ends it, so the last getvar:version must
       // leave neither a line nor an outcome.
       return std::vector<std::u16string>{l.Log(kStart),
                                          l.Log(u"Write : getvar:nosuch"),
                                          l.Post(u"Read : FAILunknown variable"),
                                          l.Log(u"Write : erase:nosuch"),
                                          l.Post(u"Read : FAILpartition does not exist"),
                                          l.Log(kExit)};
     },
     RunEnd::Failed, 1, {"0:warning", "1:failed"}, {}},
    {"fastboot_flash_refused_ends_the_list", Stage::kFastboot, {},
     [](WorkerBench& b, ScriptBuilder& s) { s.Flash("nosuch", b.MakeImage("fb.bin", 4000)).GetvarVersion(); },
     {},
     [](const Lines& l, WorkerBench& b) {
       // 4000 bytes are 0xfa0, which appears both in the download command and in the board's DATA
       // reply. The unknown partition gives just a warning at record 0, and the image is still
       // transferred; the flash command at record 4 is what ends the run. The getvar:version after
       // it would be record 5 and is never sent.
       return std::vector<std::u16string>{
           l.Log(kStart), l.Log(u"Write : getvar:partition-type:nosuch"),
           l.Post(u"Read : FAILpartition does not exist"), l.Log(u"Write : getvar:max-download-size"),
           l.Post(u"Read : OKAY0x20000000"), l.Log(u"Write : download:00000fa0"), l.Post(u"Read : DATA00000fa0"),
           l.Log(u"Transfer Done : " + Wide((b.Folder() / "fb.bin").string())), l.Log(u"Start Read Response Packet"),
           l.Log(u"Read : OKAY"), l.Log(u"Write : flash:nosuch"), l.Post(u"Read : FAILpartition does not exist"),
           l.Log(kExit)};
     },
     RunEnd::Failed, 4, {"0:warning", "1:ok", "2:ok", "3:ok", "4:failed"}, {}},
    // Nothing may follow a refused download: image bytes would be commands.
    {"fastboot_refused_download_ends_the_list", Stage::kFastboot,
     [](sim::BoardConfig& c) { c.maxDownloadSize = 1000; },
     [](WorkerBench&, ScriptBuilder& s) { s.Fastboot("download:00000fa0", 18, 1000, 1, 30).GetvarVersion(); },
     {},
     [](const Lines& l, WorkerBench&) {
       // The command announces 0xfa0, or 4000 bytes, to a board that takes at most 1000. The text
       // is written by hand instead of through Flash, so the case needs no image file.
       return std::vector<std::u16string>{l.Log(kStart), l.Log(u"Write : download:00000fa0"),
                                          l.Post(u"Read : FAILdata too large"), l.Log(kExit)};
     },
     RunEnd::Failed, 0, {"0:failed"}, {}},
    {"fastboot_empty_reply_is_none_data", Stage::kFastboot, {},
     [](WorkerBench&, ScriptBuilder& s) { s.GetvarVersion().GetvarVersion(); },
     {MakeFault(FaultKind::kEmptyReply, Unit::kReply)},
     [](const Lines& l, WorkerBench&) {
       // The fault takes one reply. The first request gets a warning for its empty answer, and the
       // second is answered in full, which shows that the list went on.
       return std::vector<std::u16string>{l.Log(kStart), l.Log(u"Write : getvar:version"), l.Post(u"Read : None Data"),
                                          l.Log(u"Write : getvar:version"), l.Post(u"Read : OKAY0.4"), l.Log(kExit)};
     },
     RunEnd::Completed, -1, {"0:warning", "1:ok"}, {}},
    {"fastboot_short_reply_is_logged_as_it_came", Stage::kFastboot, {},
     [](WorkerBench&, ScriptBuilder& s) { s.GetvarVersion(); },
     {MakeFault(FaultKind::kShortReply, Unit::kReply, 0, 4)},
     [](const Lines& l, WorkerBench&) {
       // The value 4 cuts "OKAY0.4" down to "OKAY". The status word is still whole, so the command
       // counts as ok and the shortened text is logged unchanged.
       return std::vector<std::u16string>{l.Log(kStart), l.Log(u"Write : getvar:version"), l.Post(u"Read : OKAY"),
                                          l.Log(kExit)};
     },
     RunEnd::Completed, -1, {"0:ok"}, {}},
    {"fastboot_reply_cancelled", Stage::kFastboot, {},
     [](WorkerBench&, ScriptBuilder& s) { s.GetvarVersion(); },
     {MakeFault(FaultKind::kZeroBytes, Unit::kReply)},
     [](const Lines& l, WorkerBench&) {
       // The default error on the reply ends the run. The line speaks of a write although the read
       // was hit; the expectation follows the worker's wording.
       return std::vector<std::u16string>{l.Log(kStart), l.Log(u"Write : getvar:version"),
                                          l.Post(u"Write Fail CancelIO Call"), l.Log(kExit)};
     },
     RunEnd::Failed, 0, {"0:failed"}, {}},
    {"fastboot_reply_failing_otherwise_is_none_data", Stage::kFastboot, {},
     [](WorkerBench&, ScriptBuilder& s) { s.GetvarVersion(); },
     {MakeFault(FaultKind::kZeroBytes, Unit::kReply, 0, 0, sys::kErrorDeviceNotConnected)},
     [](const Lines& l, WorkerBench&) {
       // The same fault as in the cancelled case but with another error code: the worker then logs
       // a reply without data, warns and completes.
       return std::vector<std::u16string>{l.Log(kStart), l.Log(u"Write : getvar:version"), l.Post(u"Read : None Data"),
                                          l.Log(kExit)};
     },
     RunEnd::Completed, -1, {"0:warning"}, {}},
    {"fastboot_write_stalls", Stage::kFastboot, {},
     [](WorkerBench&, ScriptBuilder& s) { s.GetvarVersion(1); },
     {MakeFault(FaultKind::kStall, Unit::kFastbootCommand)},
     [](const Lines& l, WorkerBench&) {
       // The "Write :" line is expected although the command never got through, because it is
       // logged before the transfer is known to succeed.
       return std::vector<std::u16string>{l.Log(kStart), l.Log(u"Write : getvar:version"), l.Post(u"Write TimeOut"),
                                          l.Log(kExit)};
     },
     RunEnd::Failed, 0, {"0:failed"}, {}},
    {"fastboot_write_completes_with_zero_bytes", Stage::kFastboot, {},
     [](WorkerBench&, ScriptBuilder& s) { s.GetvarVersion(1); },
     {MakeFault(FaultKind::kZeroBytes, Unit::kFastbootCommand)},
     [](const Lines& l, WorkerBench&) {
       // A write that ends with no bytes is told from a stalled one by its text: "Write Fail"
       // here, "Write TimeOut" there.
       return std::vector<std::u16string>{l.Log(kStart), l.Log(u"Write : getvar:version"), l.Post(u"Write Fail"),
                                          l.Log(kExit)};
     },
     RunEnd::Failed, 0, {"0:failed"}, {}},
    {"fastboot_reply_never_comes", Stage::kFastboot, {},
     [](WorkerBench&, ScriptBuilder& s) { s.GetvarVersion(1); },
     {MakeFault(FaultKind::kStall, Unit::kReply)},
     [](const Lines& l, WorkerBench&) {
       // The lines equal those of a stalled write, so the log alone does not show which direction
       // timed out.
       return std::vector<std::u16string>{l.Log(kStart), l.Log(u"Write : getvar:version"), l.Post(u"Write TimeOut"),
                                          l.Log(kExit)};
     },
     RunEnd::Failed, 0, {"0:failed"}, {}},
    {"devices_request_unanswered_logs_an_empty_text", Stage::kFastboot, {},
     [](WorkerBench&, ScriptBuilder& s) { s.Devices(1).GetvarVersion(); },
     {MakeFault(FaultKind::kStall, Unit::kDeviceInfo)},
     [](const Lines& l, WorkerBench&) {
       // Silence after a devices request is no failure: an empty text is logged, the outcome is a
       // warning and the next command runs. The same silence after a getvar ends the run.
       return std::vector<std::u16string>{l.Log(kStart), l.Log(u"Write : devices"), l.Log(u"Read : "),
                                          l.Log(u"Write : getvar:version"), l.Post(u"Read : OKAY0.4"), l.Log(kExit)};
     },
     RunEnd::Completed, -1, {"0:warning", "1:ok"}, {}},
    {"last_short_chunk_stalls", Stage::kBootRom, {},
     [](WorkerBench& b, ScriptBuilder& s) { s.Store(b.MakeImage("rom.bin", 5000000), 1); },
     {MakeFault(FaultKind::kStall, Unit::kFramedImage, 4096000)},
     [](const Lines& l, WorkerBench&) { return std::vector<std::u16string>{l.Log(kStart), l.Log(u"Write TimeOut"), l.Log(kExit)}; },
     RunEnd::Failed, 0, {"0:failed"}, {}},
    {"unplugged_during_a_full_chunk", Stage::kBootRom, {},
     [](WorkerBench& b, ScriptBuilder& s) { s.Store(b.MakeImage("rom.bin", 5000000), 1); },
     {MakeFault(FaultKind::kUnplug, Unit::kFramedImage, 1000000)},
     [](const Lines& l, WorkerBench&) { return std::vector<std::u16string>{l.Log(kStart), l.Log(u"Write Fail"), l.Log(kExit)}; },
     RunEnd::Failed, 0, {"0:failed"}, {}},
    {"first_chunk_without_data_at_offset_8_is_refused", Stage::kBootRom, {},
     [](WorkerBench& b, ScriptBuilder& s) { s.Store(b.MakeImage("zero.bin", std::vector<std::uint8_t>(64, 0))); },
     {},
     [](const Lines& l, WorkerBench&) { return std::vector<std::u16string>{l.Log(kStart), l.Log(kExit)}; },
     RunEnd::Failed, 0, {"0:failed"}, {u"Write Store API Retune Value is -1\n"}},
    {"image_missing_when_sent", Stage::kBootRom, {},
     [](WorkerBench& b, ScriptBuilder& s) {
       // The path is kept because the file has to be removed again after the script has taken it.
       const std::string path = b.MakeImage("gone.bin", 100);
       s.Store(path);
       // Store records just the path and reads no size, so the script is built normally and the
       // absence shows up when the worker opens the file. The log holds no reason, so the case
       // relies on the two traces.
       std::filesystem::remove(path);
     },
     {},
     [](const Lines& l, WorkerBench&) { return std::vector<std::u16string>{l.Log(kStart), l.Log(kExit)}; },
     RunEnd::Failed, 0, {"0:failed"},
     {u"CMD_OXA_STORE _wfopen_s Fail\n", u"GetFileHandle - Get File Handle Fail\n"}},
    {"image_changed_after_its_size_was_announced", Stage::kBootLoader, {},
     [](WorkerBench& b, ScriptBuilder& s) { s.Dnload(STORAGE_EMMC, 1, 0, b.MakeImage("dn.bin", 3000), 1000, 10, 3001); },
     {},
     [](const Lines& l, WorkerBench& b) {
       // The packet announces 3001 bytes for a file of 3000. The board accepts it, so record 0 is
       // ok; the sizes are compared when the image's turn comes, and record 1 fails before
       // "Transfer Done" could be logged.
       return Join({{l.Log(kStart)},
                    Answered(l, u"OXA_DNLOAD( 01 )", u"OK( 00 )", {u"Pay Load Length : 0( 00 )"}),
                    {l.Log(u"Image Size Mismatch : " + Wide((b.Folder() / "dn.bin").string()) +
                           u" (file 3000 bytes, announced 3001 bytes)"),
                     l.Log(kExit)}});
     },
     RunEnd::Failed, 1, {"0:ok", "1:failed"}, {}},
    {"fastboot_image_changed_after_download_was_announced", Stage::kFastboot, {},
     [](WorkerBench& b, ScriptBuilder& s) {
       // Flash reads the size now and writes 4000 into the download command.
       s.Flash("boot", b.MakeImage("fb.bin", 4000));
       // Must follow Flash: the same path now holds one byte more than was announced. Written
       // earlier, the new size would be announced and nothing would differ.
       b.MakeImage("fb.bin", 4001);
     },
     {},
     [](const Lines& l, WorkerBench& b) {
       // The board has agreed to 0xfa0 bytes by the time the worker finds 4001 in the file. Record
       // 3, the image, therefore fails, and no flash command may follow.
       return std::vector<std::u16string>{
           l.Log(kStart), l.Log(u"Write : getvar:partition-type:boot"), l.Post(u"Read : OKAYraw"),
           l.Log(u"Write : getvar:max-download-size"), l.Post(u"Read : OKAY0x20000000"),
           l.Log(u"Write : download:00000fa0"), l.Post(u"Read : DATA00000fa0"),
           l.Log(u"Image Size Mismatch : " + Wide((b.Folder() / "fb.bin").string()) +
                 u" (file 4001 bytes, announced 4000 bytes)"),
           l.Log(kExit)};
     },
     RunEnd::Failed, 3, {"0:ok", "1:ok", "2:ok", "3:failed"}, {}},
};

// The case's name replaces the running number, so a test is called, for example,
// Faults/WorkerFault.GivesTheDesignedOutcome/packet_write_stalls and can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Faults, WorkerFault, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Nothing of an image whose size no longer matches reaches the board.
TEST(WorkerFaultBytes, AnnouncedSizeMismatchSendsNoImageByte) {
  WorkerBench bench;
  const int board = bench.AddBoard([](sim::BoardConfig& cfg) { cfg.startStage = sim::Stage::kBootLoader; });
  bench.List(0, board);
  ScriptBuilder s;
  // The file is one byte longer than announced, the opposite of the 3001 case in the table.
  // Sending just the announced 2999 bytes would seem possible here, yet none may go out.
  s.Dnload(STORAGE_EMMC, 1, 0, bench.MakeImage("dn.bin", 3000), 1000, 10, 2999);
  ASSERT_TRUE(bench.Launch(0, s));
  ASSERT_TRUE(bench.WaitEnded(0));
  // The count covers the packet alone; with the image it would be 3512.
  EXPECT_EQ(bench.Sim().State(board).bytesReceived, 512u);
  // The partition must not hold an image either, not even an empty or partial one.
  EXPECT_FALSE(bench.Sim().Partition(board, sim::DnloadImageName(STORAGE_EMMC, 1, 1, 0)).has_value());
}

}  // namespace
}  // namespace vxtest
