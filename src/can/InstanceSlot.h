#pragma once

// The global pointer to a class's one instance is cleared only by the
// instance it points to: an older one going does not clear its successor.
template <class T>
void releaseInstance(T*& slot, const T* self)
{
    if (slot == self)
        slot = nullptr;
}
