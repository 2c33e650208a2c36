#pragma once

// Marks a block as having a 1 s task, called explicitly by the device's 1 s path.
//
// A block that also derives from TimerMilliSecondTick must keep the two tasks apart: a single
// `tick()` override in the block would serve both interfaces and run the 1 ms task once a second
// too. Override each through its own intermediate class instead.
class TimerSecondTick {
public:
    virtual ~TimerSecondTick() = default;

    virtual void tick() = 0;

protected:
    TimerSecondTick() = default;
    TimerSecondTick(const TimerSecondTick&) = default;
    TimerSecondTick& operator=(const TimerSecondTick&) = default;
};
