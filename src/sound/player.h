// Play-a-sound-from-memory: given a complete RIFF WAVE image, returns at once
// and plays it in the background. One sound at a time: a new start stops the
// old one and plays from the beginning. The image is played where it lies, so
// it must outlive the sound. Without a usable device the game stays silent.
#pragma once

#include <cstddef>

#include "sound/wave.h"

// What the player needs of an audio device.
class SoundOutput {
public:
    virtual ~SoundOutput() = default;
    // Brings the device up; false leaves it silent.
    virtual bool open() = 0;
    // Starts the samples in the background.
    virtual void start(const WaveSamples& samples) = 0;
    // Stops whatever plays.
    virtual void stop() = 0;
};

class MemoryPlayer {
public:
    explicit MemoryPlayer(SoundOutput& output) : output_(output) {}
    void play(const unsigned char* image, std::size_t size);

private:
    enum class Device { Unopened, Open, Unusable };
    SoundOutput& output_;
    Device device_ = Device::Unopened;
};
