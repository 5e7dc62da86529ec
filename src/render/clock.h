#pragma once

// Flash counter of the countdown clock: 20 at each whole second, one less
// every frame; the clock shows while it is not negative.
extern int show;

// One radial line of the clock, from radius inner to outer along angle, in
// normalised device coordinates with x squeezed to keep the face round.
void radius(float angle, float inner, float outer);
