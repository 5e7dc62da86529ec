/*
 * Supplies the platform calls the shared front end makes: opening the window and starting the
 * services fill two globals, through which a test reaches the picture and beats the clock. The
 * input, sound and system calls do nothing or answer no.
 */
#include "offscreen_front_end.h"

#include <memory>

#include "core/seam.h"
#include "game/seam.h"
#include "platform/system.h"
#include "render/seam.h"

namespace {
std::unique_ptr<OffscreenContext> window;
TickCallback clock_beat = nullptr;
}  // namespace

// Valid only between sys_open_window() and sys_close_window().
OffscreenContext& offscreen_window() { return *window; }
// Needs sys_start_services() first, which stores the callback.
void offscreen_clock_beat() { clock_beat(); }

int sys_open_window()
{
    window = std::make_unique<OffscreenContext>();
    return 0;
}
void sys_start_services(void (*tick)()) { clock_beat = tick_callback(tick); }
// Before the program ends: Mesa may be gone by the time static objects go.
void sys_close_window() { window.reset(); }
int sys_stop_signal() { return 0; }
bool sys_close_requested() { return false; }
void sys_tend_window() { tend_watching(); }
void vid_swap_buffers() {}
bool front_end_key_down(GameKey) { return false; }
void snd_play_start() {}
void sound_play_goal() {}
void system_prepare_process() {}
void system_catch_stop_requests() {}
void system_show_unseen(const std::string&, bool) {}
