// What an instance offers, as its settings say: the questions several pages
// and the driver ask of the settings alone (no database, no request).
#pragma once

#include <string_view>

#include "config/settings.h"
#include "support/text.h"

namespace qp {

// The map's feature cap when MaxMapFeatures is unset or below 1.
inline constexpr long long kDefaultMapFeatures = 5000;

// A label or setting counts as set only with some text: an empty element
// stores none, and an empty label offers nothing.
bool labelSet(const Text& label);

// Whether the name equals a HiddenView entry ignoring ASCII case.
bool isHiddenView(const InstanceSettings& settings, std::string_view name);

// Whether the form offers an instance select: EnableMultiInstances set and
// more than one instance listed.
bool hasInstanceChoice(const MainConfig& config);

// Whether the instance offers the map: LabelOutputMap and LeafletUrl set.
bool mapConfigured(const InstanceSettings& settings);

// The most features the map shows: MaxMapFeatures (kDefaultMapFeatures when
// not set), and at most MaxResultSetRows when that is set.
long long mapFeatureCap(const InstanceSettings& settings);

}  // namespace qp
