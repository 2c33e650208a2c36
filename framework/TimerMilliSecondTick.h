#pragma once

// Marks a block as having a 1 ms task. The interface holds no scheduling state: the device's
// 1 ms path calls every tick explicitly, in a fixed order.
class TimerMilliSecondTick {
public:
    virtual ~TimerMilliSecondTick() = default;

    virtual void tick() = 0;

protected:
    TimerMilliSecondTick() = default;
    TimerMilliSecondTick(const TimerMilliSecondTick&) = default;
    TimerMilliSecondTick& operator=(const TimerMilliSecondTick&) = default;
};
