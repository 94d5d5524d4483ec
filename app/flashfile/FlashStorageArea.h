// The base of the per-run cells a runner keeps for its options (the value of
// a variable during one run); the runner owns and deletes them.
#pragma once

class FlashStorageArea
{
public:
    virtual ~FlashStorageArea();
};
