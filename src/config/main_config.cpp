#include "config/main_config.h"

#include <cstdio>
#include <cstring>

#include "config/xml_reader.h"
#include "support/diagnostics.h"
#include "support/text.h"

namespace qp {
namespace {

void XMLCALL onStart(void* userData, const XML_Char* name, const XML_Char** attributes) {
    RequestContext& request = requestOf(userData);
    if (std::strcmp(name, "InstanceConfig") == 0) {
        Text entryName, title, configPath;
        int enabled = 1;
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
        if (entryName && title && configPath && enabled != 0)
            request.mainConfig.instances.push_back({*entryName, *title, *configPath});
    }
    request.charData.length = 0;
}

void XMLCALL onEnd(void* userData, const XML_Char* name) {
    RequestContext& request = requestOf(userData);
    MainConfig& config = request.mainConfig;
    Text text;
    if (request.charData.length > 0) text = request.charData.text();
    if (std::strcmp(name, "LogFileDirPath") == 0) {
        config.LogFileDirPath = text;
    } else if (std::strcmp(name, "LogRotationCriterion") == 0) {
        config.LogRotationCriterion = text && equalsIgnoreCase(*text, "monthly") ? 1 : 0;
    } else if (std::strcmp(name, "LogInsulationCriterion") == 0) {
        config.LogInsulationCriterion = text && equalsIgnoreCase(*text, "mixed") ? 0 : 1;
    } else if (std::strcmp(name, "EnableMultiInstances") == 0) {
        config.EnableMultiInstances = text ? parseInt(*text) : 0;
    }
}

}  // namespace

int readMainConfig(RequestContext& request) {
    FILE* file = std::fopen("./queryPumpMain.conf", "rb");
    if (!file) {
        reportError("queryPumpMain: cannot open ./queryPumpMain.conf\n");
        return 0;
    }
    int parsed = readConfigXml(file, request, "queryPumpMain", onStart, onEnd);
    std::fclose(file);
    if (!parsed) return 0;

    MainConfig& config = request.mainConfig;
    if (!config.LogFileDirPath) {
        reportError("queryPump: invalid/missing <LogFileDirPath> !!\n");
        return 0;
    }
    if (config.instances.empty()) return 0;
    if (!config.instanceName) config.instanceName = config.instances.front().name;
    for (const InstanceEntry& entry : config.instances) {
        if (entry.name == *config.instanceName) {
            config.instanceConfigPath = entry.configPath;
            break;
        }
    }
    return 1;
}

}  // namespace qp
