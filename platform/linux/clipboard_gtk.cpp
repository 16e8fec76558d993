// The CLIPBOARD selection through GTK, always touched on the UI thread. Calls from other threads
// post the work there and wait for its answer within a bound; work that has not started by then
// never runs (a paste told "no answer" must not find the clipboard overwritten later). A read on
// the UI thread itself waits in GTK's own loop for the owner's reply (no lock of ours is held).
// Changes of owner are counted where GTK reports them: our own writes, and the end of our
// ownership (another program or another writer of ours took the clipboard). What we write may be
// stored by the desktop's clipboard manager, which then serves it after we have quit.
#include <gtk/gtk.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>

#include "linux/factories.h"
#include "linux/glib_ptr.h"
#include "platform/ui_call.h"

namespace platform::linux_backend {
namespace {

constexpr std::string_view kNoAnswer = "the clipboard did not answer in time";

class ChangeCount {
 public:
  void bump() {
    {
      std::lock_guard lock(mutex_);
      ++count_;
    }
    changed_.notify_all();
  }
  std::uint64_t value() {
    std::lock_guard lock(mutex_);
    return count_;
  }
  bool wait_for_change(std::uint64_t seen, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return count_ != seen; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t count_ = 0;
};

struct Owned {
  std::string text;
  std::shared_ptr<ChangeCount> changes;  // outlives the service: GTK may drop our text at exit
};

void serve_text(GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) {
  const auto* owned = static_cast<const Owned*>(data);
  gtk_selection_data_set_text(selection, owned->text.data(), static_cast<gint>(owned->text.size()));
}
void drop_text(GtkClipboard*, gpointer data) {
  std::unique_ptr<Owned> owned(static_cast<Owned*>(data));
  owned->changes->bump();
}

Outcome write_on_ui(std::string text, const std::shared_ptr<ChangeCount>& changes) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  GPtr<GtkTargetList, gtk_target_list_unref> list(gtk_target_list_new(nullptr, 0));
  gtk_target_list_add_text_targets(list.get(), 0);
  gint count = 0;
  GtkTargetEntry* table = gtk_target_table_new_from_list(list.get(), &count);
  auto free_table = [count](GtkTargetEntry* t) { gtk_target_table_free(t, count); };
  std::unique_ptr<GtkTargetEntry, decltype(free_table)> targets(table, free_table);
  auto owned = std::make_unique<Owned>(Owned{std::move(text), changes});
  if (!gtk_clipboard_set_with_data(clipboard, targets.get(), static_cast<guint>(count), serve_text, drop_text,
                                   owned.get()))
    return fail("could not take ownership of the clipboard");
  owned.release();  // GTK's now: drop_text deletes it when another owner takes the clipboard
  // every target may go to the desktop's clipboard manager when we quit (store())
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  changes->bump();
  return {};
}

Result<std::string> text_or_error(const gchar* text) {
  if (text == nullptr) return fail("the clipboard holds no text");
  return std::string(text);
}

class GtkClipboardService final : public Clipboard {
 public:
  explicit GtkClipboardService(Shell& shell) : shell_(shell) {}

  Result<std::string> read_text() override {
    if (shell_.on_ui_thread()) {
      GCharPtr text(gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD)));
      return text_or_error(text.get());
    }
    auto promise = std::make_shared<std::promise<Result<std::string>>>();
    auto future = promise->get_future();
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    shell_.post([promise, cancelled] {
      if (cancelled->load()) return;
      auto* heap = new std::shared_ptr<std::promise<Result<std::string>>>(promise);
      gtk_clipboard_request_text(
          gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
          [](GtkClipboard*, const gchar* text, gpointer data) {
            auto* p = static_cast<std::shared_ptr<std::promise<Result<std::string>>>*>(data);
            (*p)->set_value(text_or_error(text));
            delete p;
          },
          heap);
    });
    if (future.wait_for(UI_WAIT_LIMIT) != std::future_status::ready) {
      cancelled->store(true);  // a request not yet made is never made; a late answer is dropped
      return fail(std::string(kNoAnswer));
    }
    return future.get();
  }

  Outcome write_text(std::string_view text) override {
    auto written = call_on_ui(shell_, UI_WAIT_LIMIT,
                              [t = std::string(text), c = changes_]() mutable { return write_on_ui(std::move(t), c); });
    if (!written) return fail(std::string(kNoAnswer));
    return *written;
  }

  // GTK waits in its own loop for the manager's answer, at most its own time limit (no manager
  // running: no wait at all); a caller off the UI thread waits for the job to start within ours.
  void store() override {
    (void)call_on_ui(shell_, UI_WAIT_LIMIT, [] {
      gtk_clipboard_store(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
      return true;
    });
  }

  std::uint64_t changes() override { return changes_->value(); }
  bool wait_for_change(std::uint64_t seen, std::chrono::milliseconds limit) override {
    return changes_->wait_for_change(seen, limit);
  }

 private:
  Shell& shell_;
  std::shared_ptr<ChangeCount> changes_ = std::make_shared<ChangeCount>();
};

}  // namespace

std::unique_ptr<Clipboard> make_gtk_clipboard(Shell& shell) { return std::make_unique<GtkClipboardService>(shell); }

}  // namespace platform::linux_backend
