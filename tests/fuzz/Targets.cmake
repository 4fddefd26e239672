# The fuzz targets, each with its corpus (corpus/<name>/), extra sources, include directories and
# libraries. Included by tests/fuzz (the libFuzzer builds) and by tests/ (the replays over the
# corpora in the suite), each with its own netinfo_fuzz_target.
find_package(nlohmann_json 3.11 REQUIRED)
set(FUZZ_SUPPORT ${PROJECT_SOURCE_DIR}/tests/support)
set(FUZZ_MODULE ${PROJECT_SOURCE_DIR}/src/NetInfoSrvPlugin)

# The data file's depth guard against the XML library.
netinfo_fuzz_target(DataFileGuardFuzz data-file SOURCES ${FUZZ_MODULE}/DataFileGuard.cpp
  INCLUDES ${FUZZ_MODULE} ${FUZZ_SUPPORT} LIBS PkgConfig::TINYXML)
# The data file through the store's load and save.
netinfo_fuzz_target(DataFileStoreFuzz data-file-store SOURCES ${FUZZ_SUPPORT}/TraceCapture.cpp
  INCLUDES ${FUZZ_SUPPORT} LIBS netinfo_module hostcommon hosttrace hostdialup Threads::Threads)
# The control socket's requests.
netinfo_fuzz_target(ControlProtocolFuzz control-request LIBS netinfod_control nlohmann_json::nlohmann_json)
# The settings file, through GetSetting.
netinfo_fuzz_target(SettingsFuzz settings INCLUDES ${FUZZ_SUPPORT} LIBS hostcommon)
# The data plans' sections of the settings file.
netinfo_fuzz_target(PlanSettingsFuzz plan-settings LIBS hostcommon)
# nl80211's interface messages.
netinfo_fuzz_target(WifiSsidFuzz nl80211-interface LIBS netinfod_core)
# The link dump and the interface table.
netinfo_fuzz_target(LinkTableFuzz link-dump LIBS hostdialup hostcommon)
# The counters dump.
netinfo_fuzz_target(LinkStatsFuzz link-stats LIBS hostdialup)
