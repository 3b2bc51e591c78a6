#pragma once
// One running program per user: the first start listens on an abstract UNIX
// socket named from a fixed name and the user id; a later start hands its
// text to the first one and ends. Abstract sockets vanish with their process,
// so a crashed first start never locks out the next one.

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace plat {

class SingleInstance {
 public:
  enum class Role { First, Second, Alone };  // Alone: no socket could be made

  SingleInstance() = default;
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // First: texts from later starts reach onText on the main thread (GLib's
  // default context), up to 4096 bytes each. Second: text was handed over.
  Role Claim(const std::string& name, const std::string& text, std::function<void(const std::string&)> onText);
  void Release();

 private:
  void Listen();

  int m_socket = -1;
  std::thread m_listener;
  std::shared_ptr<std::function<void(const std::string&)>> m_onText;
};

}  // namespace plat
