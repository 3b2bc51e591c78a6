// A start of the program as far as the single-instance rule goes: prints
// "first" and waits for one handed-over text ("got:<text>"), or hands its
// own text over and prints "second".
#include <glib.h>

#include <cstdio>
#include <string>

#include "platform/singleInstance.h"

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    plat::SingleInstance instance;
    std::string received;
    bool got = false;
    auto role = instance.Claim(argv[1], argv[2], [&](const std::string& text) {
        received = text;
        got = true;
    });
    if (role == plat::SingleInstance::Role::Second) {
        std::printf("second\n");
        return 0;
    }
    if (role != plat::SingleInstance::Role::First) return 3;
    std::printf("first\n");
    std::fflush(stdout);
    gint64 guard = g_get_monotonic_time() + 30 * G_USEC_PER_SEC;
    while (!got && g_get_monotonic_time() < guard) g_main_context_iteration(nullptr, TRUE);
    std::printf("got:%s\n", received.c_str());
    return got ? 0 : 4;
}
