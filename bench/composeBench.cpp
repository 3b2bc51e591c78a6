// Composing a full 1920x1080 window of every panel: milliseconds per
// composition and per redraw request, beside a plain full-frame memcpy of the
// same size (the physical floor of any composition).
#include "shell/panelOwner.h"
#include "render/drawerGdi.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

class SolidPanel : public KOV_CPanelBase {
public:
    SolidPanel(KOV_CPanelOwner* owner, int w, int h) : KOV_CPanelBase(owner), m_fixedW(w), m_fixedH(h) {}
    // Assigning inside the call both reports the size to the caller through the pointers and
    // creates the surface with it.
    void CreateFixedSurface(int* w, int* h) override { CreateSurface(*w = m_fixedW, *h = m_fixedH); }
    void CreateSurface(int w, int h) override {
        auto d = std::make_unique<KOV_CDrawerGdi>();
        d->Attach(w, h, 1);
        // Released so that the local pointer does not delete the drawer on return; m_surface is
        // what Resize uses afterwards, so a surface has to be created before the first resize.
        m_surface = d.release();
    }
    void Resize(int w, int h) override { m_surface->Resize(w, h); }
    void OnInit() override {}
    int OnStarted() override { return 0; }
    const wchar_t* GetPanelName() override { return L"SolidPanel"; }
    int ThreadMain() override {
        int c;
        WPARAM w;
        LPARAM l;
        // Commands are taken and dropped; the thread ends when the quit result arrives.
        while (GetThreadCommand(&c, &w, &l) != MT_RESULT_QUIT) {}
        return 0;
    }

private:
    int m_fixedW, m_fixedH;
};

double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main() {
    constexpr int W = 1920, H = 1080, Rounds = 200;
    PanelFactoryTable table;
    // Slot, width, height. A slot without a row keeps 0 x 0 in the loop below.
    const int fixed[][3] = {{11, 234, 150}, {10, 190, 150}, {7, 60, 200}, {14, 240, 160}, {15, 40, 120}, {18, 300, 30}};
    for (int slot = 0; slot < PANEL_SLOT_COUNT; ++slot) {
        if (slot == 16 || slot >= 19) continue;
        int w = 0, h = 0;
        for (const auto& f : fixed)
            if (f[0] == slot) w = f[1], h = f[2];
        // The sizes are captured by value because the owner calls the factory after this
        // iteration's w and h are gone.
        table[slot] = [w, h](KOV_CPanelOwner* o) { return new SolidPanel(o, w, h); };
    }
    KOV_CPanelOwner owner(table);
    int invalidates = 0;
    _KOV_SPanelHost host;
    host.window = &owner;
    // The callback just counts, so the loops below call Compose themselves.
    host.Invalidate = [&] { return ++invalidates; };
    owner.Init(&host, W, H);

    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < Rounds; ++i) {
        // Each round's figure includes the request as well as the composition it leads to.
        owner.RequestRedraw(PANEL_ID_MOVIE);
        owner.Compose();
    }
    const double compose = Ms(std::chrono::steady_clock::now() - t0) / Rounds;

    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < Rounds; ++i) {
        owner.RequestRedraw(PANEL_ALL);
        owner.Compose();
    }
    const double full = Ms(std::chrono::steady_clock::now() - t0) / Rounds;

    constexpr int Requests = 100000;
    t0 = std::chrono::steady_clock::now();
    // No composition runs in between, so this is the cost of repeating a request for one panel.
    // The Compose that follows comes after the time is taken.
    for (int i = 0; i < Requests; ++i) owner.RequestRedraw(PANEL_ID_ACC_GRAPH);
    const double request = Ms(std::chrono::steady_clock::now() - t0) / Requests;
    owner.Compose();

    // 1920 x 1080 x 4 = 8,294,400 bytes. Filling both buffers here touches their memory before the
    // clock starts.
    std::vector<unsigned char> from(static_cast<size_t>(W) * H * 4, 7), to(from.size());
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < Rounds; ++i) {
        std::memcpy(to.data(), from.data(), from.size());
        // Changes the source from the copied result, so the compiler cannot drop the repeated
        // copies as identical.
        from[i % from.size()] ^= to[(i * 7) % to.size()];
    }
    const double copy = Ms(std::chrono::steady_clock::now() - t0) / Rounds;

    std::printf("window %dx%d, %d rounds\n", W, H, Rounds);
    std::printf("composition (panels only)       %8.3f ms\n", compose);
    std::printf("composition with frame (ALL)    %8.3f ms\n", full);
    std::printf("redraw request                  %8.5f ms\n", request);
    std::printf("memcpy of one 32-bit frame      %8.3f ms  (floor)\n", copy);
    // Stopped here while the host and the counter its callback uses still exist: both are declared
    // after the owner and so are destroyed before it.
    owner.StopAllPanels();
    return 0;
}
