#pragma once
// The names the process's threads show to ps -L and a debugger, read as they
// do from /proc. A thread that ends while they are read is left out.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

inline std::vector<std::string> ThreadNames() {
    std::vector<std::string> names;
    std::error_code failed;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", failed)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name)) names.push_back(name);
    }
    return names;
}

inline int ThreadsNamed(const std::string& name) {
    const std::vector<std::string> names = ThreadNames();
    return static_cast<int>(std::count(names.begin(), names.end(), name));
}
