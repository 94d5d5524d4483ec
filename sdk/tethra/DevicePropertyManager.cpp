/*
 * Keeps the allocator and device it was built with, and builds the one-argument getProperty on top
 * of the subclass's two-argument form.
 */
#include "DevicePropertyManager.h"

DevicePropertyManager::DevicePropertyManager(DevicePropertyManagerAllocatorBase* allocator, Device* device,
                                             const DummyDevice& /*data*/)
    : m_allocator(allocator)
    , m_device(device)
{
}

DevicePropertyManager::~DevicePropertyManager() = default;

QString DevicePropertyManager::getProperty(const QString& key)
{
    QString value;
    // When no manager answers, value keeps its starting null text, so the caller gets a null
    // QString.
    getProperty(key, value);
    return value;
}

void DevicePropertyManager::dropFactoryResources() { }

Device* DevicePropertyManager::getDevice() const
{
    return m_device;
}

DevicePropertyManagerAllocatorBase* DevicePropertyManager::getAllocator() const
{
    return m_allocator;
}
