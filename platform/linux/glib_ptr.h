#pragma once
// Owned GLib objects: each holder frees what it holds exactly once, however the scope is left.
#include <glib-object.h>

#include <memory>
#include <string>

namespace platform::linux_backend {

template <class T, auto Free>
struct GFreer {
  void operator()(T* p) const {
    if (p != nullptr) Free(p);
  }
};
template <class T, auto Free>
using GPtr = std::unique_ptr<T, GFreer<T, Free>>;

// A GObject reference we own (from _new, g_object_ref or a "transfer full" answer).
template <class T>
using GObjectPtr = std::unique_ptr<T, GFreer<void, g_object_unref>>;
// A string GLib hands over to be g_free'd.
using GCharPtr = GPtr<gchar, g_free>;
using GBytesPtr = GPtr<GBytes, g_bytes_unref>;
using GVariantPtr = GPtr<GVariant, g_variant_unref>;
using GHashTablePtr = GPtr<GHashTable, g_hash_table_unref>;
using GVariantIterPtr = GPtr<GVariantIter, g_variant_iter_free>;
// A NULL-terminated string array to be g_strfreev'd.
using GStrvPtr = GPtr<gchar*, g_strfreev>;

// A GList we own together with a reference on each GObject it holds.
struct GObjectListFreer {
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using GObjectListPtr = std::unique_ptr<GList, GObjectListFreer>;

// The GError out-parameter of a GLib call: `GErrorSlot error; f(..., error.out()); if (error) ...`
class GErrorSlot {
 public:
  GErrorSlot() = default;
  GErrorSlot(const GErrorSlot&) = delete;
  GErrorSlot& operator=(const GErrorSlot&) = delete;
  ~GErrorSlot() { clear(); }
  GError** out() {
    clear();
    return &error_;
  }
  const GError* get() const { return error_; }
  explicit operator bool() const { return error_ != nullptr; }
  // The error's message, or the fallback when the call set none.
  std::string text(const char* fallback) const {
    return error_ != nullptr && error_->message != nullptr ? error_->message : fallback;
  }

 private:
  void clear() {
    if (error_ != nullptr) g_error_free(error_);
    error_ = nullptr;
  }
  GError* error_ = nullptr;
};

}  // namespace platform::linux_backend
