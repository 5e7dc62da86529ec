'use strict';
// The page's own controls, which reach the game only as the keys they stand
// for (one bit each, as a recording holds them), so a run played by touch or
// gamepad records and plays back as one played on a keyboard.
//
// Touch: each on-screen control is held while a finger rests on it. Every
// touch event recounts what all the fingers on the screen rest on, so
// several controls may be held at once, and one is let go when its finger
// lifts or slides off it.
//
// Gamepads (the standard mapping): the d-pad and the left stick are the
// arrows, the bottom face button looks down, Start ends the game. They are
// read whenever the game asks, so a pad plugged in at any time counts at
// once and one unplugged holds nothing.
const controls = (function() {
  const bits = {Left: 1, Right: 2, Up: 4, Down: 8, Space: 16, Escape: 32};
  // A stick nearer the middle than this is at rest: worn sticks drift.
  const deadZone = 0.5;
  const padButtons = [
    [12, bits.Up], [13, bits.Down], [14, bits.Left], [15, bits.Right], [0, bits.Space], [9, bits.Escape],
  ];
  let touched = 0;

  function restingOn(touches) {
    let held = 0;
    for (const t of touches) {
      const control = document.elementFromPoint(t.clientX, t.clientY);
      const key = control && control.closest('[data-key]');
      if (key)
        held |= bits[key.dataset.key];
    }
    return held;
  }

  function showHeld(held) {
    for (const control of document.querySelectorAll('[data-key]'))
      control.classList.toggle('held', (held & bits[control.dataset.key]) !== 0);
  }

  function onTouch(event) {
    // The controls are not a page to scroll, zoom or click through.
    event.preventDefault();
    touched = restingOn(event.touches);
    showHeld(touched);
  }

  function padKeys() {
    let held = 0;
    let pads = [];
    try {
      pads = navigator.getGamepads ? navigator.getGamepads() : [];
    } catch (error) {
      // Refused where a permissions policy forbids gamepads: play on without.
    }
    for (const pad of pads) {
      if (!pad || pad.connected === false)
        continue;
      for (const [button, bit] of padButtons) {
        if (pad.buttons[button] && pad.buttons[button].pressed)
          held |= bit;
      }
      const x = pad.axes[0] || 0, y = pad.axes[1] || 0;
      if (x < -deadZone)
        held |= bits.Left;
      if (x > deadZone)
        held |= bits.Right;
      if (y < -deadZone)
        held |= bits.Up;
      if (y > deadZone)
        held |= bits.Down;
    }
    return held;
  }

  return {
    // Listens to the fingers on the touch controls.
    attach(panel) {
      for (const type of ['touchstart', 'touchmove', 'touchend', 'touchcancel'])
        panel.addEventListener(type, onTouch, {passive: false});
    },

    // What the touch controls and the gamepads hold now.
    held() {
      return touched | padKeys();
    },

    // Lets go of every control: a new game starts with none held.
    release() {
      touched = 0;
      showHeld(0);
    },
  };
})();
