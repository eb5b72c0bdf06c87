// The board's worker on the real Win32 transfer code: its slot's interface
// path is a named pipe that a simulated board serves. A run to the end of its
// list, a response that never comes, and a removal while a read is pending.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/text.h"
#include "device/dev_info.h"
#include "platform/bus.h"
#include "platform/sys.h"
#include "platform/win32/bus_win32.h"
#include "script/command_record.h"
#include "tests/support/dialog_harness.h"
#include "tests/win32/pipe_board.h"
#include "transfer/run_observer.h"
#include "transfer/worker.h"

namespace {

using vxtest::PipeBoard;

constexpr std::uint32_t kPacketSize = 512;

// Records how each command and the worker ended.
class EndRecorder : public RunObserver {
 public:
  void OnCommandEnd(const RunBoard&, const RunCommand&, RunOutcome outcome) override {
    std::lock_guard<std::mutex> guard(mu_);
    outcomes_.push_back(outcome);
  }
  void OnWorkerEnd(const RunBoard&, RunEnd end, std::int64_t failedIndex) override {
    std::lock_guard<std::mutex> guard(mu_);
    end_ = end;
    failedIndex_ = failedIndex;
    ended_ = true;
    cv_.notify_all();
  }
  bool WaitEnd(std::uint32_t realMs) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(realMs), [&] { return ended_; });
  }
  RunEnd End() const { return end_; }
  std::int64_t FailedIndex() const { return failedIndex_; }
  std::vector<RunOutcome> Outcomes() {
    std::lock_guard<std::mutex> guard(mu_);
    return outcomes_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool ended_ = false;
  RunEnd end_ = RunEnd::Completed;
  std::int64_t failedIndex_ = -1;
  std::vector<RunOutcome> outcomes_;
};

CommandRecord PacketRecord(std::uint8_t command) {
  CommandRecord r{};
  r.dwFlags = CMDF_PACKET;
  r.bReadResponse = 1;
  r.pData = static_cast<std::uint8_t*>(std::calloc(kPacketSize, 1));
  r.pData[0] = command;
  r.dwDataSize = kPacketSize;
  r.dwTimeout = 1;
  return r;
}

CommandRecord TextRecord(const char* text) {
  CommandRecord r{};
  r.dwFlags = CMDF_FASTBOOT;
  r.dwDataSize = static_cast<std::uint32_t>(std::strlen(text));
  r.pData = static_cast<std::uint8_t*>(std::calloc(r.dwDataSize + 1, 1));
  std::memcpy(r.pData, text, r.dwDataSize);
  r.dwTimeout = 1;
  return r;
}

class WorkerOnPipe : public ::testing::Test {
 protected:
  void SetUp() override {
    bus::SetCurrent(&bus::win32::RealBus());
    SetRunObserver(&recorder_);
    InitDevDict(dict_.get(), &noList_);
  }
  void TearDown() override {
    EXPECT_TRUE(WaitTableThreads(dict_.get(), 10000));
    SetRunObserver(nullptr);
    FinishDevDict(dict_.get());
    bus::SetCurrent(nullptr);
  }

  DevInfo& Slot() { return dict_->hHandleInfo[0]; }

  // True once the worker's response read is in flight: the system marks an
  // OVERLAPPED pending (STATUS_PENDING) when the transfer has started.
  bool ResponseReadPending(std::uint32_t realMs) {
    constexpr std::uintptr_t kStatusPending = 0x103;
    const std::uint64_t end = sys::RealTimeMs() + realMs;
    while (sys::RealTimeMs() < end) {
      if (traces_.Log().IndexContaining(u"Start Read Response Packet") >= 0) {
        std::lock_guard<std::mutex> guard(dict_->lock);
        const auto& ov = Slot().WriteOvlp;
        if (ov.hEvent != nullptr && reinterpret_cast<const volatile bus::Overlapped&>(ov).Internal == kStatusPending) {
          return true;
        }
      }
      sys::Sleep(1);
    }
    return false;
  }

  // Lists the board in slot 0 and starts its worker on `records`, as the launch does.
  void Launch(const PipeBoard& board, std::vector<CommandRecord> records) {
    DevInfo& slot = Slot();
    WStrCopy(slot.DevPath, 2048, board.Path().c_str());
    WStrCopy(slot.wcComPort, 16, u"COM9");
    WStrCopy(slot.wcLocationInfo, 512, u"Port_#0001.Hub_#0001");
    WStrCopy(slot.wcLocationPath, 512, u"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)");
    const auto bytes = static_cast<std::uint32_t>(records.size() * sizeof(CommandRecord));
    auto* list = static_cast<CommandRecord*>(std::malloc(bytes));
    std::memcpy(list, records.data(), bytes);
    TableThreadStarted(dict_.get());
    std::lock_guard<std::mutex> guard(dict_->lock);
    slot.pCmdList = list;
    slot.dwCmdListSize = bytes;
    slot.bThreadRun.store(1);
    slot.hThread = sys::CreateThread(&GetFileHandle, &slot);
    ASSERT_TRUE(sys::IsHeld(slot.hThread));
  }

  vxtest::FastClock clock_{20};
  vxtest::TraceCapture traces_;
  EndRecorder recorder_;
  ui::ListView noList_;
  std::unique_ptr<DevDict> dict_ = std::make_unique<DevDict>();
};

std::string Response(const std::string& packet) {
  std::string r(kPacketSize, '\0');
  r[0] = packet.empty() ? 0 : packet[0];  // echoes the command; response code 0
  return r;
}

TEST_F(WorkerOnPipe, RunsItsListToTheEndOverTheRealTransferCode) {
  PipeBoard board([](const std::string& m) -> std::optional<std::string> {
    if (m.size() == kPacketSize) return Response(m);
    return std::string("OKAY0.4");
  });
  Launch(board, {PacketRecord(1), TextRecord("getvar:version")});
  ASSERT_TRUE(recorder_.WaitEnd(20000));
  EXPECT_EQ(recorder_.End(), RunEnd::Completed);

  const auto received = board.Received();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].size(), kPacketSize);
  EXPECT_EQ(received[0][0], 1);
  EXPECT_EQ(received[1], "getvar:version");
  EXPECT_TRUE(WaitTableThreads(dict_.get(), 10000));
  EXPECT_EQ(GetSlotState(Slot()), SlotState::Free);
  // An "OKAY" reply is a success; a packet answered with code 0 too.
  EXPECT_EQ(recorder_.Outcomes(), (std::vector<RunOutcome>{RunOutcome::Ok, RunOutcome::Ok}));
  EXPECT_GE(traces_.Log().IndexContaining(u"[COM9]Write : getvar:version"), 0);
  EXPECT_GE(traces_.Log().IndexContaining(u"Write thread Exit"), 0);
}

TEST_F(WorkerOnPipe, AResponseThatNeverComesTimesOutAndFreesTheSlot) {
  PipeBoard board([](const std::string&) { return std::nullopt; });
  Launch(board, {PacketRecord(1), TextRecord("reboot")});
  ASSERT_TRUE(recorder_.WaitEnd(20000));
  EXPECT_EQ(recorder_.End(), RunEnd::Failed);
  EXPECT_EQ(recorder_.FailedIndex(), 0);
  EXPECT_EQ(board.Received().size(), 1u);
  EXPECT_GE(traces_.Log().IndexContaining(u"Read Response Packet TimeOut"), 0);
  EXPECT_TRUE(WaitTableThreads(dict_.get(), 10000));
  EXPECT_EQ(GetSlotState(Slot()), SlotState::Free);
}

TEST_F(WorkerOnPipe, ARemovalDuringAPendingReadCancelsItAndEndsTheRun) {
  PipeBoard board([](const std::string&) { return std::nullopt; });
  CommandRecord packet = PacketRecord(1);
  packet.dwTimeout = 3600;  // only the removal can end this read
  Launch(board, {packet});
  ASSERT_TRUE(board.WaitForMessages(1, 10000));
  ASSERT_TRUE(ResponseReadPending(10000));
  // What the removal handler does on the dialog's thread: wake and stop.
  SignalSlotEvents(&Slot(), true);
  Slot().bThreadRun.store(0);
  ASSERT_TRUE(recorder_.WaitEnd(20000));
  // The read failed under the worker: a failure of its first command.
  EXPECT_EQ(recorder_.End(), RunEnd::Failed);
  EXPECT_EQ(recorder_.FailedIndex(), 0);
  EXPECT_GE(traces_.Log().IndexContaining(u"Read Fail by Calling Cancel IO"), 0);
  EXPECT_TRUE(WaitTableThreads(dict_.get(), 10000));
  EXPECT_EQ(GetSlotState(Slot()), SlotState::Free);
}

}  // namespace
