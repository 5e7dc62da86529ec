#pragma once

// The scene passes, called by draw() in this order.
void draw_tree();
void draw_powerups();
void draw_clock();

// The same passes' share of the state without drawing (skip_frame).
void skip_tree();
void skip_powerups();
void skip_clock();
