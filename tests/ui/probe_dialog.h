// A dialog for testing the headless model itself: it shows a real template
// (the main dialog's by default, for its controls), records every message its
// map is offered, in order, and lets a test handle messages its own way.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "platform/ui.h"
#include "resources/resource.h"

namespace vxtest {

class ProbeDialog : public ui::Dialog {
 public:
  struct Seen {
    std::uint32_t msg;
    ui::WParam wParam;
    ui::LParam lParam;
  };
  using Handler = std::function<bool(ProbeDialog&, std::uint32_t, ui::WParam, ui::LParam, ui::LResult*)>;

  explicit ProbeDialog(int templateId = IDD_MAIN_DIALOG, Handler handler = {})
      : ui::Dialog(templateId), handler_(std::move(handler)) {}

  bool OnInitDialog() override {
    hwnd = GetSafeHwnd();
    thread = std::this_thread::get_id();
    window = Window();
    return true;
  }
  bool OnMessage(std::uint32_t msg, ui::WParam wParam, ui::LParam lParam, ui::LResult* result) override {
    seen.push_back(Seen{msg, wParam, lParam});
    return handler_ && handler_(*this, msg, wParam, lParam, result);
  }

  // Messages offered to the map (dialog's thread; read after DoModal or on it).
  std::vector<Seen> seen;
  std::vector<std::uint32_t> Messages() const {
    std::vector<std::uint32_t> out;
    for (const Seen& s : seen) out.push_back(s.msg);
    return out;
  }
  // Set by OnInitDialog, before the dialog counts as shown.
  std::atomic<ui::Hwnd> hwnd{nullptr};
  std::atomic<ui::DialogWindow*> window{nullptr};
  std::thread::id thread;

 private:
  Handler handler_;
};

}  // namespace vxtest
