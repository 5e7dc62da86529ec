// What the core needs from above it: the keys it reads and the goal sound it
// starts. The platform fills these in for the game, the replay for its runs,
// the tests' fake platform for theirs.
#pragma once

enum class GameKey { Left, Right, Up, Down, Space, Escape };

// One bit per key, for scripts and recordings of held keys.
constexpr unsigned key_bit(GameKey key) { return 1u << static_cast<unsigned>(key); }

bool sys_key_held(GameKey key);
// Starts the goal sound; returns at once, the sound plays in the background.
void snd_play_goal();
