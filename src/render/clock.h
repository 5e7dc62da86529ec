#pragma once

// One radial line of the clock, from radius inner to outer along angle, in
// normalised device coordinates with x squeezed to keep the face round.
void radius(float angle, float inner, float outer);
