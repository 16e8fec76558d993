#pragma once
// One running copy per desktop session: the first start owns the application's name on the
// session bus, and a later start hands over to it and ends.
#include <functional>
#include <string>

namespace platform {

enum class InstanceRole {
  primary,    // this copy owns the name
  secondary,  // a running copy owns it and has been asked to show itself
  alone,      // no session bus: copies do not know of each other
};

class SingleInstance {
 public:
  virtual ~SingleInstance() = default;
  // Claims the name for this process, once, before any window exists. A secondary start
  // returns once the running copy has answered.
  virtual InstanceRole claim(const std::string& id) = 0;
  // Runs on the UI thread each time a later start hands over to this copy (an activation that
  // came before the handler was set is delivered when it is).
  virtual void on_activate(std::function<void()> handler) = 0;
  // Lets go of the name and returns once the bus has taken it back, so a start from now on
  // becomes the primary. From any thread; later calls do nothing.
  virtual void release() = 0;
  // Asks for the name again after a release (a restart that could not start its successor
  // goes on as the running copy). Does nothing when the name was never held.
  virtual void reclaim() = 0;
};

}  // namespace platform
