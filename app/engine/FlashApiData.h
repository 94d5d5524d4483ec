// The base of the objects the flash manager hands to every run under a name
// (the external-tool registry is found under "external-tools"). It carries no
// data: callers cast what they find to the kind they expect.
#pragma once

class FlashApiData
{
public:
    FlashApiData() = default;
    FlashApiData(const FlashApiData&) = default;
    FlashApiData& operator=(const FlashApiData&) = default;
    virtual ~FlashApiData();
};
