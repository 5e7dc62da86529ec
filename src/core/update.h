#pragma once

// Advances the game by one tick: speed, countdown, sweep, movement, pitch,
// bounds and pickups, in that order.
void timer_proc();
