// A run of the real engine that holds at a chosen result line until the test lets it go on, so
// that a test can look at the window while a run is surely under way, without sleeping.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

#include "engine/exchange_run.h"
#include "window/frm_tovr.h"

namespace tovr::testing {

class GatedRun {
 public:
  // The run holds right after it has handed its `hold_after`-th line (from 1) to the window.
  explicit GatedRun(std::size_t hold_after = 1) : gate_(std::make_shared<Gate>()) {
    gate_->hold_after = hold_after;
  }
  // A test that fails while the run holds must not leave it held: the window waits for its run.
  ~GatedRun() { Open(); }
  GatedRun(const GatedRun&) = delete;
  GatedRun& operator=(const GatedRun&) = delete;

  // The run may outlive this object (it is stopped and waited for by the window), so it shares
  // the gate rather than pointing at it.
  FrmTovr::RunFunction Function() const {
    return [gate = gate_](const ExchangeRequest& request, ExchangeView& view,
                          std::int32_t& changed_count, const ExchangeOptions& options) {
      Forwarder forwarder(*gate, view);
      return ExchangeRun(request, forwarder, changed_count, options);
    };
  }

  // On the test's thread: waits until the run holds.
  void WaitUntilHeld() {
    std::unique_lock lock(gate_->mutex);
    gate_->changed.wait(lock, [this] { return gate_->held; });
  }
  // Lets the run go on, now and at every later line.
  void Open() {
    std::lock_guard lock(gate_->mutex);
    gate_->open = true;
    gate_->changed.notify_all();
  }

 private:
  struct Gate {
    std::size_t hold_after = 1;
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool open = false;

    void Hold() {
      std::unique_lock lock(mutex);
      held = true;
      changed.notify_all();
      changed.wait(lock, [this] { return open; });
    }
  };

  class Forwarder : public ExchangeView {
   public:
    Forwarder(Gate& gate, ExchangeView& view) : gate_(gate), view_(view) {}
    void AppendResultLine(std::string_view line) override {
      view_.AppendResultLine(line);
      if (++lines_ == gate_.hold_after) gate_.Hold();
    }
    void AppendResult(const ResultLine& line) override {
      view_.AppendResult(line);
      if (++lines_ == gate_.hold_after) gate_.Hold();
    }
    void ClearResultList() override { view_.ClearResultList(); }
    void SetClearEnabled(bool enabled) override { view_.SetClearEnabled(enabled); }
    void PreviewRewrite(std::string_view path, std::string_view old_bytes,
                        std::string_view new_bytes) override {
      view_.PreviewRewrite(path, old_bytes, new_bytes);
    }
    void ShowProgress(const RunCounts& counts) override { view_.ShowProgress(counts); }

   private:
    Gate& gate_;
    ExchangeView& view_;
    std::size_t lines_ = 0;
  };

  std::shared_ptr<Gate> gate_;
};

}  // namespace tovr::testing
