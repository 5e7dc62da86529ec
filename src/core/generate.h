#pragma once

// Builds the world once: places the powerups and fills the tunnel lattice.
// Draws exactly 8064 values from the shared generator.
void generate_stuff();
