#pragma once
// Card removal notices: GIO's volume monitor tells when a mount or a volume
// went away; the watcher hands on the folder it was mounted at (the card
// root). Main thread only; notices arrive on GLib's default context.
#include <functional>
#include <string>

namespace plat {

class VolumeWatch {
 public:
  VolumeWatch() = default;
  ~VolumeWatch();
  VolumeWatch(const VolumeWatch&) = delete;
  VolumeWatch& operator=(const VolumeWatch&) = delete;

  // onRemoved gets the mount point (UTF-8); a volume without a known mount
  // point gives nothing. False when no monitor could be had.
  bool Start(std::function<void(const std::string& root)> onRemoved);
  void Stop();

 private:
  void* m_monitor = nullptr;
  unsigned long m_handlers[2] = {};
  std::function<void(const std::string&)>* m_onRemoved = nullptr;
};

}  // namespace plat
