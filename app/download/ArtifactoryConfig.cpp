/*
 * Defaulted constructor and destructor, defined out of line for the header's class.
 */
#include "ArtifactoryConfig.h"

ArtifactoryConfig::ArtifactoryConfig() = default;

ArtifactoryConfig::~ArtifactoryConfig() = default;
