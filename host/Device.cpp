#include "host/Device.h"

#include "config/ConfigNominalPower.h"
#include "config/ConfigOperatingMode.h"
#include "config/DataType.h"
#include "config/DefaultSets.h"
#include "config/DummyInit.h"
#include "config/ExternalConfiguration.h"
#include "config/FileBinaryParameter.h"
#include "config/ParameterCatalogue.h"
#include "dcac/Ac3PGridsyncModule.h"
#include "dcac/DcAcControllerDDSRF.h"
#include "dcac/DummyDcAcPwmLeg.h"
#include "dcdc/DcDcStringBatteryTarn8.h"
#include "dcdc/DcDcStringSolarTarn8.h"
#include "dcdc/DummyDcDcMeasurement.h"
#include "dcdc/DummyDcLinkMeasurement.h"
#include "dcdc/SolarParameterIds.h"
#include "framework/TruncateToInt32.h"
#include "host/ReservedObject.h"
#include "powerflow/PowerFlowManagerWrapper.h"

#include <algorithm>

#include <optional>

namespace {

constexpr float sampleRate = 10000.0f;                // [Hz] of the 100 µs path
constexpr int gridSyncDecimationExponent = 2;         // the synchroniser averages 2^2 samples
constexpr float gridSyncDelayAngle = 0.00062831852f;  // 2π × 100 µs [rad]
constexpr float dcLinkHalfVoltageAtAssembly = 392.5f; // [V]
constexpr std::int32_t controllerIdentifier = 67573257;
constexpr float batteryPowerMax = 1000000.0f;     // [W], the battery string's own limit
constexpr float stringVoltageAtAssembly = 785.0f; // [V]
constexpr float stringTrackingRate = 1000.0f;     // [Hz]
// The link ripple sits at twice the grid frequency; the string notches follow it between
// 2π × 50 and 2π × 400 rad/s.
constexpr float notchOmegaMin = 314.15927f; // [rad/s]
constexpr float notchOmegaMax = 2513.2742f; // [rad/s]

// How a variant turns its filter capacitance C and its open-relay capacitance R into the
// capacitance per phase the AC side compensates (K, nF) and the part that stays with the relay
// open (k, F).
enum class CapacitanceRule { cPlusR, cPlusTwoR, halfC, none };

struct VariantRow {
    std::uint8_t first;
    std::uint8_t last;
    DefaultSet variantSet;
    DefaultSet hardwareSet;
    CapacitanceRule rule;
    // Strings whose power and current limits are doubled (bit i: string i).
    std::uint8_t doubledStrings;
};

constexpr VariantRow variantTable[] = {
    {1, 1, DefaultSet::VariantSet1, DefaultSet::HardwareSet1, CapacitanceRule::cPlusR, 0},
    {2, 3, DefaultSet::VariantSet2, DefaultSet::HardwareSet2, CapacitanceRule::cPlusTwoR, 0},
    {4, 4, DefaultSet::VariantSet4, DefaultSet::HardwareSet4, CapacitanceRule::cPlusR, 0b00100},
    {5, 9, DefaultSet::VariantSet5, DefaultSet::HardwareSet5, CapacitanceRule::halfC, 0b10101},
    {10, 11, DefaultSet::VariantSet10, DefaultSet::HardwareSet10, CapacitanceRule::cPlusR, 0},
    {12, 13, DefaultSet::VariantSet12, DefaultSet::HardwareSet12, CapacitanceRule::cPlusR, 0},
    {14, 16, DefaultSet::VariantSet14, DefaultSet::HardwareSet14, CapacitanceRule::cPlusR, 0},
};

std::optional<VariantRow> variantRow(std::uint8_t variant) {
    for (const VariantRow& row : variantTable) {
        if (variant >= row.first && variant <= row.last) {
            return row;
        }
    }
    return std::nullopt;
}

// Nominal power the variant is sold with, where it differs from its parameter set.
std::optional<float> nominalPowerOverride(std::uint8_t variant) {
    switch (variant) {
    case 2:
        return 99990.0f;
    case 5:
        return 6000.0f;
    case 6:
        return 7000.0f;
    case 7:
        return 8000.0f;
    case 8:
        return 9000.0f;
    case 10:
        return 25000.0f;
    case 12:
        return 10000.0f;
    case 14:
        return 15000.0f;
    case 15:
        return 17500.0f;
    default:
        return std::nullopt;
    }
}

std::optional<DefaultSet> gridSet(std::uint8_t selector) {
    switch (selector) {
    case 1:
        return DefaultSet::GridSet1;
    case 2:
        return DefaultSet::GridSet2;
    case 3:
        return DefaultSet::GridSet3;
    case 4:
        return DefaultSet::GridSet4;
    default:
        return std::nullopt;
    }
}

// Single-precision sums and products, truncated toward zero (saturating, so that an absurd
// configured capacitance cannot make the conversion undefined).
FilterCapacitance capacitanceOf(CapacitanceRule rule, float c, float r) {
    const auto nanofarads = [](float farads) { return truncateToInt32(farads * 1e9f); };
    switch (rule) {
    case CapacitanceRule::cPlusR:
        return {nanofarads(c + r), r};
    case CapacitanceRule::cPlusTwoR:
        return {nanofarads(c + 2.0f * r), 2.0f * r};
    case CapacitanceRule::halfC:
        return {nanofarads(c), c / 2.0f};
    case CapacitanceRule::none:
        break;
    }
    return {1, 1e-9f};
}

// Dynamic-peak tracking of every solar string off, whatever the sets before said.
const ExternalConfigurationEntry fixedSet[] = {
    {makeChid(4, typeCodeU16), 0.0f},   // PV_MODE_DYNAMICPEAK_01_U16
    {makeChid(615, typeCodeU16), 0.0f}, // PV_MODE_DYNAMICPEAK_02_U16
    {makeChid(616, typeCodeU16), 0.0f}, // PV_MODE_DYNAMICPEAK_03_U16
    {makeChid(617, typeCodeU16), 0.0f}, // PV_MODE_DYNAMICPEAK_04_U16
};
static_assert(sizeof fixedSet == 32);

void loadThroughRegistry(const std::uint8_t* entries, std::int32_t length) {
    FileBinaryParameter file(entries, length, false);
    ObjectConfigurable::loadAll(file);
}

} // namespace

void Device::assemble(std::int32_t* capacityWork, float* capacityOpenRelayWork,
                      std::uint8_t deviceVariant, std::uint8_t gridSetSelector,
                      const std::uint8_t* externalEntries, std::int32_t externalLength,
                      AssemblyObserver* observer) {
    for (std::size_t slot = 0; slot < slotCount; ++slot) {
        slots_[slot] = nullptr;
    }
    createCoreObjects(capacityWork, capacityOpenRelayWork);
    createDcSideObjects();
    createGridSupportObjects();
    createLimitParameters();

    const FilterCapacitance capacitance = loadVariantSets(deviceVariant);
    if (const std::optional<float> power = nominalPowerOverride(deviceVariant)) {
        nominalPower().item(ConfigNominalPower::activePowerNominal).value = *power;
        nominalPower().item(ConfigNominalPower::apparentPowerNominal).value = *power;
    }
    if (const std::optional<DefaultSet> grid = gridSet(gridSetSelector)) {
        loadPass(defaultSetImage(*grid));
    }
    loadThroughRegistry(reinterpret_cast<const std::uint8_t*>(fixedSet), sizeof fixedSet);
    if (externalEntries != nullptr && externalLength > 0) {
        loadThroughRegistry(externalEntries, externalLength);
    }
    for (int phase = 0; phase < 3; ++phase) {
        capacityWork[phase] = capacitance.perPhase;
        capacityOpenRelayWork[phase] = capacitance.openRelay;
    }
    ObjectConfigurable::applyAll();
    ObjectConfigurable::resetAll();
    prepareAcSideForFirstRun();
    prepareStrings();
    if (observer != nullptr) {
        observer->beforeRegistryClear();
    }
    ObjectConfigurable::clear();
}

void Device::createCoreObjects(std::int32_t* capacityWork, float* capacityOpenRelayWork) {
    auto* operatingModeObject = new ConfigOperatingMode();
    put(slotOperatingMode, operatingModeObject);
    auto* nominalPowerObject = new ConfigNominalPower(nullptr);
    put(slotNominalPower, nominalPowerObject);

    auto* periphery = new DummyInit();
    periphery->switchingFrequency = 10000.0f;
    periphery->secondRate = 10000.0f;
    periphery->thirdRate = 10000.0f;
    periphery->fourthRate = 10000.0f;
    periphery->deadTime = 0.0f;

    DummyDcAcPwmLeg* legs[3];
    for (std::size_t phase = 0; phase < 3; ++phase) {
        legs[phase] = new DummyDcAcPwmLeg(0);
        put(slotPwmLegs + phase, legs[phase]);
    }
    auto* sync =
        new Ac3PGridsyncModule(nullptr, capacityWork, capacityOpenRelayWork, operatingModeObject,
                               sampleRate, gridSyncDecimationExponent, gridSyncDelayAngle);
    put(slotGridSync, sync);
    auto* dcLink = new DummyDcLinkMeasurement(nullptr, nullptr, sampleRate, *operatingModeObject);
    dcLink->inputVoltage1 = dcLinkHalfVoltageAtAssembly;
    dcLink->inputVoltage2 = dcLinkHalfVoltageAtAssembly;
    put(slotDcLinkMeasurement, dcLink);
    put(slotCurrentController,
        new DcAcControllerDDSRF(*sync, *dcLink, *periphery, capacityWork, capacityOpenRelayWork,
                                *legs[0], *legs[1], *legs[2], *nominalPowerObject,
                                controllerIdentifier));
}

void Device::createDcSideObjects() {
    put(slotReservedObject, new ReservedObject());
    slots_[slotAuxiliaryModule] = nullptr;
    auto* manager = new PowerFlowManagerWrapper(nullptr, dcLinkMeasurement(), slots_[slotAcBridge],
                                                gridSync(), nullptr, operatingMode(),
                                                slots_[slotAuxiliaryModule], nominalPower());
    put(slotPowerFlowManager, manager);
    for (std::size_t string = 0; string < stringCount; ++string) {
        auto* measurement = new DummyDcDcMeasurement();
        measurement->voltage = stringVoltageAtAssembly;
        put(slotStringMeasurements + string, measurement);
    }
    for (std::size_t solar = 0; solar < solarStringCount; ++solar) {
        put(slotSolarStrings + solar,
            new DcDcStringSolarTarn8(SolarParameterIds::forInput(static_cast<int>(solar) + 1),
                                     sampleRate, stringMeasurement(solar), operatingMode()));
    }
    put(slotBatteryString,
        new DcDcStringBatteryTarn8(sampleRate, stringMeasurement(batteryStringIndex)));
    for (std::size_t solar = 0; solar < solarStringCount; ++solar) {
        manager->solarStringList.append(solarString(solar));
    }
    manager->batteryStringList.append(batteryString());
}

DcDcStringTarn8& Device::dcString(std::size_t index) const {
    if (index == batteryStringIndex) {
        return batteryString();
    }
    return solarString(index);
}

void Device::createLimitParameters() {
    put(slotApparentCurrentMax,
        new DataType<float>(lookupParameterId("ISTEMPDERATER_CURRENT_APPARENT_YMAX_F32"), 0.0f));
    const char* const solarPowerMax[] = {
        "PV_POWERACTIVE_HARDWARE_MAX_01_F32", "PV_POWERACTIVE_HARDWARE_MAX_02_F32",
        "PV_POWERACTIVE_HARDWARE_MAX_03_F32", "PV_POWERACTIVE_HARDWARE_MAX_04_F32"};
    for (std::size_t string = 0; string < 4; ++string) {
        put(slotStringPowerMax + string,
            new DataType<float>(lookupParameterId(solarPowerMax[string]), 0.0f));
    }
    // The battery's power limit is no parameter: it is never loaded.
    put(slotStringPowerMax + 4, new DataType<float>(0, batteryPowerMax));
    // The battery string shares the boost current limit of input 3.
    const char* const currentMax[] = {"BOOST_CURRENT_VOLTAGEDEP_IDC_MAX_MAX_01_F32",
                                      "BOOST_CURRENT_VOLTAGEDEP_IDC_MAX_MAX_02_F32",
                                      "BOOST_CURRENT_VOLTAGEDEP_IDC_MAX_MAX_03_F32",
                                      "BOOST_CURRENT_VOLTAGEDEP_IDC_MAX_MAX_04_F32",
                                      "BOOST_CURRENT_VOLTAGEDEP_IDC_MAX_MAX_03_F32"};
    for (std::size_t string = 0; string < stringCount; ++string) {
        put(slotStringCurrentMax + string,
            new DataType<float>(lookupParameterId(currentMax[string]), 0.0f));
    }
    put(slotBoosterless,
        new DataType<bool>(lookupParameterId("DEVICE_VALUE_IS_BOOSTERLESS_U16"), false));
    put(slotAcFilterCapacity,
        new DataType<float>(lookupParameterId("ACBRIDGE_CAPACITY_ACFILTER_DEFAULT_F32"), 1.0f));
    put(slotAcFilterCapacityRelayOpen,
        new DataType<float>(lookupParameterId("ACBRIDGE_CAPACITY_ACFILTER_ACREL_DEFAULT_F32"),
                            1.0f));
}

void Device::loadPass(const std::uint8_t* setImage) {
    FileBinaryParameter file(setImage, -1, true);
    ObjectConfigurable::loadAll(file);
    nominalPower().container().load(file);
    loadConfigurationGroupItems(file);
}

FilterCapacitance Device::filterCapacitance(std::uint8_t deviceVariant, float c, float r) {
    const std::optional<VariantRow> row = variantRow(deviceVariant);
    return capacitanceOf(row ? row->rule : CapacitanceRule::none, c, r);
}

FilterCapacitance Device::loadVariantSets(std::uint8_t deviceVariant) {
    const std::optional<VariantRow> row = variantRow(deviceVariant);
    if (!row) {
        return filterCapacitance(deviceVariant, 0.0f, 0.0f);
    }
    loadPass(defaultSetImage(row->variantSet));
    loadPass(defaultSetImage(row->hardwareSet));
    for (std::size_t string = 0; string < stringCount; ++string) {
        if ((row->doubledStrings >> string) & 1u) {
            stringPowerMax(string).value *= 2.0f;
            stringCurrentMax(string).value *= 2.0f;
        }
    }
    return filterCapacitance(deviceVariant, acFilterCapacity().value,
                             acFilterCapacityRelayOpen().value);
}

void Device::prepareAcSideForFirstRun() {
    // The synchroniser starts as if no filter capacitor were fitted, nearly all of it star-tied.
    Ac3PGridsyncParameters& sync = gridSync().parameters;
    sync.capacitanceA = 1e-9f;
    sync.capacitanceB = 1e-9f;
    sync.capacitanceC = 1e-9f;
    sync.starShare = 0.999f;
    gridSync().resetState();

    // In the loop with a plant model the bridge follows its references, so the controller runs
    // at the 10 kHz rate with its feedback gains off and the duties carry the feed-forward only.
    Ac3PCtrlModelParameters& control = currentController().parameters;
    for (int entry = 0; entry <= 3; ++entry) {
        control.setReal(entry, 10000.0f);
    }
    for (int entry : {9, 10, 19, 20, 24, 25}) {
        control.setReal(entry, 0.0f);
    }
    control.setReal(11, control.real(8));
    control.setInteger(37, 1);
    control.setReal(45, 0.008f);
    control.setReal(23, 1e9f);
    currentController().resetState();
}

void Device::prepareStrings() {
    for (std::size_t index = 0; index < stringCount; ++index) {
        DcDcStringTarn8& string = dcString(index);
        string.parameters.sampleRate = sampleRate;
        string.parameters.trackingRate = stringTrackingRate;
    }
    configureAndInitializeStrings();
}

void Device::configureAndInitializeStrings() {
    for (std::size_t index = 0; index < stringCount; ++index) {
        dcString(index).configure();
        dcString(index).initialize();
    }
}

void Device::startStrings(const UserSettings& settings) {
    const std::int32_t trackingModes[] = {settings.pvTrackingMode1, settings.pvTrackingMode2,
                                          settings.pvTrackingMode3, settings.pvTrackingMode4};
    const double fixedVoltages[] = {settings.pvFixedVoltage1, settings.pvFixedVoltage2,
                                    settings.pvFixedVoltage3, settings.pvFixedVoltage4};
    for (std::size_t solar = 0; solar < solarStringCount; ++solar) {
        DcDcStringSolarTarn8& string = solarString(solar);
        // The mode is taken whether or not the host gives it: "not given" (−1) becomes 255,
        // which tracks like any mode other than off and fixed voltage.
        string.trackingMode.value = static_cast<std::uint8_t>(trackingModes[solar] & 0xFF);
        if (isGiven(fixedVoltages[solar])) {
            string.fixedVoltageSetting.value = static_cast<float>(fixedVoltages[solar]);
        }
    }
    configureAndInitializeStrings();
}

void Device::stepStrings100us(const double* stringVoltages, const double* dcLinkHalfVoltages,
                              const double* stringCurrents) {
    const float linkVoltage = static_cast<float>(dcLinkHalfVoltages[0] + dcLinkHalfVoltages[1]);
    for (std::size_t index = 0; index < stringCount; ++index) {
        const float voltage = static_cast<float>(stringVoltages[index]);
        DummyDcDcMeasurement& measurement = stringMeasurement(index);
        measurement.voltage = voltage;
        measurement.sample(voltage);
        dcString(index).step100us(voltage, linkVoltage, static_cast<float>(stringCurrents[index]));
    }
}

void Device::tickDcSide() {
    float powerMax[stringCount];
    float currentMax[stringCount];
    for (std::size_t index = 0; index < stringCount; ++index) {
        powerMax[index] = stringPowerMax(index).value;
        currentMax[index] = stringCurrentMax(index).value;
    }
    for (std::size_t index = 0; index < stringCount; ++index) {
        DcDcStringTarn8& string = dcString(index);
        string.preStep();
        string.step1ms();
        string.applyDeviceLimits(currentMax[index], powerMax[index]);
    }
    powerFlowManager().tick();
}

void Device::retuneStringNotches() {
    const float omega =
        std::clamp(dcLinkMeasurement().rippleAngularFrequency(), notchOmegaMin, notchOmegaMax);
    for (std::size_t index = 0; index < stringCount; ++index) {
        DcDcStringTarn8& string = dcString(index);
        string.setNotchFrequency(omega);
        string.parameters.notchFrequency = omega;
    }
}

void Device::releaseDcSideAndGridSupport() {
    delete &batteryString();
    for (std::size_t solar = 0; solar < solarStringCount; ++solar) {
        delete &solarString(solar);
    }
    for (std::size_t index = 0; index < stringCount; ++index) {
        delete &stringMeasurement(index);
    }
    delete &powerFlowManager();
    delete &reservedObject();
}

void Device::onStart(const UserSettings& settings) {
    gridSync().startSync(Ac3PGridsyncModule::startSynchronise);
    applyHostSettingsAtStart(settings);
    startStrings(settings);
}

void Device::step100us(const double* stringVoltages, const double* dcLinkHalfVoltages,
                       const double* phaseVoltages, const double* stringCurrents,
                       const double* phaseCurrents) {
    DummyDcLinkMeasurement& dcLink = dcLinkMeasurement();
    dcLink.inputVoltage1 = static_cast<float>(dcLinkHalfVoltages[0]);
    dcLink.inputVoltage2 = static_cast<float>(dcLinkHalfVoltages[1]);
    dcLink.sample();

    const float ua = static_cast<float>(phaseVoltages[0]);
    const float ub = static_cast<float>(phaseVoltages[1]);
    const float uc = static_cast<float>(phaseVoltages[2]);
    const float ia = static_cast<float>(phaseCurrents[0]);
    const float ib = static_cast<float>(phaseCurrents[1]);
    const float ic = static_cast<float>(phaseCurrents[2]);
    gridSync().sample(ua, ub, uc, ia, ib, ic);
    currentController().step(ia, ib, ic, ua, ub, uc, ua, ub, uc);

    stepBoosterlessLinkVoltage();
    stepStrings100us(stringVoltages, dcLinkHalfVoltages, stringCurrents);
}

void Device::step1ms(const UserSettings& settings, const double* batteryInputs) {
    tickAcBridge();
    gridSync().tick();
    tickDcSide();
    tickGridSupport(settings, batteryInputs);
    currentController().setPhaseSequence(gridSync().getPhaseSequence());
    currentController().tick();
}

void Device::step1s() {
    retuneStringNotches();
}

void Device::teardown() {
    releaseDcSideAndGridSupport();
    delete &currentController().periphery();
    delete &currentController();
    delete &gridSync();
    delete &dcLinkMeasurement();
    for (std::size_t phase = 0; phase < 3; ++phase) {
        delete &pwmLeg(phase);
    }
    delete &apparentCurrentMax();
    for (std::size_t string = 0; string < stringCount; ++string) {
        delete &stringPowerMax(string);
        delete &stringCurrentMax(string);
    }
    delete &boosterless();
    delete &acFilterCapacity();
    delete &acFilterCapacityRelayOpen();
    delete &nominalPower();
    delete &operatingMode();
    for (std::size_t slot = 0; slot < slotCount; ++slot) {
        slots_[slot] = nullptr;
    }
}

DeviceOutputs Device::outputs() const {
    DeviceOutputs out;
    if (slots_[slotBatteryString] != nullptr) {
        for (std::size_t index = 0; index < stringCount; ++index) {
            const StringCtrlModelSignals& signals = dcString(index).signals;
            out.stringCurrentCommands[index] = static_cast<double>(signals.switchingActive) *
                                               static_cast<double>(signals.currentReference);
        }
    }
    const DcAcControllerDDSRF& controller = currentController();
    for (std::size_t phase = 0; phase < 3; ++phase) {
        out.phaseCurrentReferences[phase] = controller.phaseCurrentReference(phase);
    }
    return out;
}
