/*
 * Reads the program-wide configuration, which mixes two forms: an InstanceConfig element carries
 * its data in attributes and is handled when it opens, while the other settings are element text
 * and are handled when they close. Both callbacks write directly into the caller's MainConfig.
 * readMainConfig then accepts the result only with a log directory and at least one usable
 * instance.
 */
#include "config/main_config.h"

#include <cstdio>
#include <cstring>

#include "config/xml_reader.h"
#include "support/diagnostics.h"
#include "support/files.h"
#include "support/text.h"

namespace qp {
namespace {

void XMLCALL onStart(void* userData, const XML_Char* name, const XML_Char** attributes) {
    ConfigReading& reading = readingOf(userData);
    if (std::strcmp(name, "InstanceConfig") == 0) {
        Text entryName, title, configPath;
        int enabled = 1;
        // The attributes arrive as name and value pairs ended by a null name, hence the step of
        // two.
        for (int i = 0; attributes[i]; i += 2) {
            const char* key = attributes[i];
            const char* value = attributes[i + 1];
            if (equalsIgnoreCase(key, "name"))
                entryName = value;
            else if (equalsIgnoreCase(key, "title"))
                title = value;
            else if (equalsIgnoreCase(key, "configPath"))
                configPath = value;
            else if (equalsIgnoreCase(key, "enabled"))
                enabled = parseInt(value);
        }
        // Disabled or incomplete entries are dropped without a message. Without an enabled
        // attribute the entry counts as enabled, and so does any number but 0.
        if (entryName && title && configPath && enabled != 0)
            static_cast<MainConfig*>(reading.target)
                ->instances.push_back({*entryName, *title, *configPath});
    }
    reading.text.length = 0;
}

void XMLCALL onEnd(void* userData, const XML_Char* name) {
    ConfigReading& reading = readingOf(userData);
    MainConfig& config = *static_cast<MainConfig*>(reading.target);
    Text text;
    if (reading.text.length > 0) text = reading.text.text();
    if (std::strcmp(name, "LogFileDirPath") == 0) {
        config.LogFileDirPath = text;
    } else if (std::strcmp(name, "LogRotationCriterion") == 0) {
        config.LogRotationCriterion = text && equalsIgnoreCase(*text, "monthly") ? 1 : 0;
    } else if (std::strcmp(name, "LogInsulationCriterion") == 0) {
        // The fallback is the reverse of the rotation setting above: only "mixed" gives 0, and an
        // empty or unknown text gives 1.
        config.LogInsulationCriterion = text && equalsIgnoreCase(*text, "mixed") ? 0 : 1;
    } else if (std::strcmp(name, "EnableMultiInstances") == 0) {
        config.EnableMultiInstances = text ? parseInt(*text) : 0;
    } else if (std::strcmp(name, "SecurityHeaders") == 0) {
        config.SecurityHeaders = text ? parseInt(*text) : 0;
    } else if (std::strcmp(name, "PageLayout") == 0) {
        config.PageLayout = text && equalsIgnoreCase(*text, "single") ? 1 : 0;
    }
}

}  // namespace

int readMainConfig(const std::string& path, MainConfig& config, long long maxText) {
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        reportError("queryPumpMain: cannot open %s\n", path.c_str());
        return 0;
    }
    int parsed = readConfigXml(file.get(), &config, "queryPumpMain", onStart, onEnd, maxText);
    file.reset();
    if (!parsed) return 0;

    if (!config.LogFileDirPath) {
        reportError("queryPump: invalid/missing <LogFileDirPath> !!\n");
        return 0;
    }
    // Entries that onStart dropped do not count, so a file whose instances are all disabled gives
    // 0.
    return config.instances.empty() ? 0 : 1;
}

}  // namespace qp
