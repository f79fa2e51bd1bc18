/*
 * Derives what an instance offers from the settings records alone, treating an unset text and an
 * empty one alike.
 */
#include "config/offers.h"

namespace qp {

bool labelSet(const Text& label) {
    return label && !label->empty();
}

bool isHiddenView(const InstanceSettings& settings, std::string_view name) {
    for (const std::string& hidden : settings.HiddenView)
        if (equalsIgnoreCase(hidden, name)) return true;
    return false;
}

bool hasInstanceChoice(const MainConfig& config) {
    return config.EnableMultiInstances != 0 && config.instances.size() > 1;
}

bool mapConfigured(const InstanceSettings& settings) {
    return labelSet(settings.LabelOutputMap) && labelSet(settings.LeafletUrl);
}

long long mapFeatureCap(const InstanceSettings& settings) {
    long long cap = settings.MaxMapFeatures > 0 ? settings.MaxMapFeatures : kDefaultMapFeatures;
    // A row limit below 1 leaves the cap alone; with MaxMapFeatures at -1 and MaxResultSetRows at
    // 200, the default 5000 drops to 200.
    if (settings.MaxResultSetRows > 0 && settings.MaxResultSetRows < cap)
        cap = settings.MaxResultSetRows;
    return cap;
}

}  // namespace qp
