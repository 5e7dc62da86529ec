#pragma once

// The scene passes, called by draw() in this order.
void draw_tree();
void draw_powerups();
void draw_clock();
