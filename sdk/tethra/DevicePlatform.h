// The family a device belongs to.
#pragma once

#include <QMetaType>

// The platform keys of flash files are "corvane_soc", "corvane_windows",
// "corvane_android", "samsung_android", "generic_windows", "generic_android"
// and "generic".
enum DevicePlatform
{
    NoPlatform = 0,
    CorvaneSoc = 1,
    CorvaneWindows = 2,
    CorvaneAndroid = 3,
    SamsungAndroid = 4,
    GenericWindows = 5,
    GenericAndroid = 6,
    Generic = 7
};

Q_DECLARE_METATYPE(DevicePlatform)
