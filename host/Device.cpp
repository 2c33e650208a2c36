#include "host/Device.h"

#include "agf/AgfHandle.h"
#include "config/ConfigActivePower.h"
#include "config/ConfigNominalPower.h"
#include "config/ConfigOperatingMode.h"
#include "config/ConfigReactivePower.h"
#include "config/DataType.h"
#include "config/DefaultSets.h"
#include "config/DummyInit.h"
#include "config/ExternalConfiguration.h"
#include "config/FileBinaryParameter.h"
#include "config/ParameterCatalogue.h"
#include "dcac/Ac3PGridsyncModule.h"
#include "dcac/DcAcControllerDDSRF.h"
#include "dcac/DcAcModule.h"
#include "dcac/DummyDcAcPwmLeg.h"
#include "dcdc/DcDcStringBatteryTarn8.h"
#include "dcdc/DcDcStringSolarTarn8.h"
#include "dcdc/DummyDcDcMeasurement.h"
#include "dcdc/DummyDcLinkMeasurement.h"
#include "dcdc/SolarParameterIds.h"
#include "framework/TruncateToInt32.h"
#include "host/DeviceState.h"
#include "host/ReservedObject.h"
#include "powerflow/PowerFlowManagerWrapper.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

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
// What the battery string may do while the host commands it, and the charge voltage limit it
// keeps in either case: large enough never to bind.
constexpr float batteryLimitOpen = 1000000.0f; // [V], [A], [W]
constexpr float halfSqrt2 = 0.70710677f;
constexpr float sqrt2 = 1.4142135f;
constexpr float acLegs = 3.0f;

// How a variant turns its filter capacitance C and its open-relay capacitance R into the
// capacitance per phase the AC side compensates (K, nF) and the part that stays with the relay
// open (k, F).
enum class CapacitanceRule { cPlusR, cPlusTwoR, halfC, none };

// One row serves an inclusive range of variant numbers that share two parameter sets and a
// capacitance rule; differences in nominal power within a range come from nominalPowerOverride().
struct VariantRow {
    std::uint8_t first;
    std::uint8_t last;
    DefaultSet variantSet;
    DefaultSet hardwareSet;
    CapacitanceRule rule;
    // Strings whose power and current limits are doubled (bit i: string i).
    std::uint8_t doubledStrings;
};

// The ranges do not overlap, so the order of the rows does not matter. Mask 0b00100 doubles string
// 2 alone; 0b10101 doubles strings 0, 2 and 4, the last being the battery string.
constexpr VariantRow variantTable[] = {
    {1, 1, DefaultSet::VariantSet1, DefaultSet::HardwareSet1, CapacitanceRule::cPlusR, 0},
    {2, 3, DefaultSet::VariantSet2, DefaultSet::HardwareSet2, CapacitanceRule::cPlusTwoR, 0},
    {4, 4, DefaultSet::VariantSet4, DefaultSet::HardwareSet4, CapacitanceRule::cPlusR, 0b00100},
    {5, 9, DefaultSet::VariantSet5, DefaultSet::HardwareSet5, CapacitanceRule::halfC, 0b10101},
    {10, 11, DefaultSet::VariantSet10, DefaultSet::HardwareSet10, CapacitanceRule::cPlusR, 0},
    {12, 13, DefaultSet::VariantSet12, DefaultSet::HardwareSet12, CapacitanceRule::cPlusR, 0},
    {14, 16, DefaultSet::VariantSet14, DefaultSet::HardwareSet14, CapacitanceRule::cPlusR, 0},
};

// Variant 0 and variants above 16 match no row; the callers then load no variant sets and fall
// back to the capacitance of CapacitanceRule::none.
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
    // Variants without a case, such as 9, 11, 13 and 16, keep the nominal power that their
    // parameter set loaded.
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

// A selector outside 1 to 4 loads no grid set, which leaves the values of the variant sets in
// place.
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
    // With c = 10 µF and r = 2 µF, cPlusR gives about 12000 nF and 2 µF, cPlusTwoR about 14000 nF
    // and 4 µF, and halfC about 10000 nF and 5 µF. Saturation matters from about 2.15 F upward,
    // where the nanofarads no longer fit 32 bits.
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
    // Without a rule both parts are 1 nF, in their different units: the first is a count of
    // nanofarads, the second is in farads. The values stay above zero.
    return {1, 1e-9f};
}

// Dynamic-peak tracking of every solar string off, whatever the sets before said.
const ExternalConfigurationEntry fixedSet[] = {
    {makeChid(4, typeCodeU16), 0.0f},   // PV_MODE_DYNAMICPEAK_01_U16
    {makeChid(615, typeCodeU16), 0.0f}, // PV_MODE_DYNAMICPEAK_02_U16
    {makeChid(616, typeCodeU16), 0.0f}, // PV_MODE_DYNAMICPEAK_03_U16
    {makeChid(617, typeCodeU16), 0.0f}, // PV_MODE_DYNAMICPEAK_04_U16
};
// The array is handed to the loader as raw bytes, so its layout is the file format: four entries
// of 8 bytes. The check stops the build if padding or a changed entry type would shift them.
static_assert(sizeof fixedSet == 32);

// The lower of two power shares; one that is not a number does not limit. None when neither
// limits.
std::optional<double> lowerShare(double a, double b) {
    // Not-a-number is sorted out before std::min, whose result would otherwise depend on the
    // argument order. So (NaN, 0.6) gives 0.6, (0.8, 0.6) gives 0.6, and two NaNs give no limit at
    // all.
    if (std::isnan(a)) {
        return std::isnan(b) ? std::nullopt : std::optional<double>(b);
    }
    if (std::isnan(b)) {
        return a;
    }
    return std::min(a, b);
}

// Reaches only what is registered with ObjectConfigurable. Unlike loadPass(), it does not hand the
// file to the nominal power container or to the two configuration groups.
void loadThroughRegistry(const std::uint8_t* entries, std::int32_t length) {
    FileBinaryParameter file(entries, length, false);
    ObjectConfigurable::loadAll(file);
}

// What a string's DC/DC converter is commanded: its current reference while it switches.
double currentCommand(const StringCtrlModelSignals& signals) {
    return static_cast<double>(signals.switchingActive) *
           static_cast<double>(signals.currentReference);
}

} // namespace

// Later loads override earlier ones: variant set, hardware set, nominal power override, grid set,
// the fixed entries, then the external entries. The two work arrays belong to the caller and hold
// three elements each; the synchroniser and the controller are given their addresses, so the
// arrays must outlive the device's objects.
void Device::assemble(std::int32_t* capacityWork, float* capacityOpenRelayWork,
                      std::uint8_t deviceVariant, std::uint8_t gridSetSelector,
                      const std::uint8_t* externalEntries, std::int32_t externalLength,
                      AssemblyObserver* observer) {
    // The slots have to be null before creation starts, because the power-flow manager is given
    // the bridge slot while the bridge does not exist yet.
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
    // Placed after the variant and grid sets so that it wins over them, and before the external
    // entries, which can still set the same parameters again.
    loadThroughRegistry(reinterpret_cast<const std::uint8_t*>(fixedSet), sizeof fixedSet);
    if (externalEntries != nullptr && externalLength > 0) {
        loadThroughRegistry(externalEntries, externalLength);
    }
    // The capacitances are known only once the sets are loaded, long after the arrays were passed
    // on. They are filled before applyAll() and resetAll(), so objects that look at them there
    // find the final values.
    for (int phase = 0; phase < 3; ++phase) {
        capacityWork[phase] = capacitance.perPhase;
        capacityOpenRelayWork[phase] = capacitance.openRelay;
    }
    ObjectConfigurable::applyAll();
    ObjectConfigurable::resetAll();
    // The direct parameter writes of the two prepare methods follow applyAll() and resetAll(),
    // which could otherwise replace them with values derived from the loaded sets.
    prepareAcSideForFirstRun();
    prepareStrings();
    // The observer gets the last look at the registered objects with all parameters loaded and
    // applied. After the clear, settings reach the objects by direct writes, as in onStart().
    if (observer != nullptr) {
        observer->beforeRegistryClear();
    }
    ObjectConfigurable::clear();
}

// The operating mode and the nominal power come first because the objects below take them by
// pointer or reference.
void Device::createCoreObjects(std::int32_t* capacityWork, float* capacityOpenRelayWork) {
    auto* operatingModeObject = new ConfigOperatingMode();
    put(slotOperatingMode, operatingModeObject);
    auto* nominalPowerObject = new ConfigNominalPower(nullptr);
    put(slotNominalPower, nominalPowerObject);

    // The periphery gets no slot. It is reached through the controller that is built on it, which
    // is also how teardown() finds it for deletion.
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
    // Two halves of 392.5 V make 785 V, the voltage the string measurements start with, so the
    // link and the strings agree before the first sample arrives.
    dcLink->inputVoltage1 = dcLinkHalfVoltageAtAssembly;
    dcLink->inputVoltage2 = dcLinkHalfVoltageAtAssembly;
    put(slotDcLinkMeasurement, dcLink);
    put(slotCurrentController,
        new DcAcControllerDDSRF(*sync, *dcLink, *periphery, capacityWork, capacityOpenRelayWork,
                                *legs[0], *legs[1], *legs[2], *nominalPowerObject,
                                controllerIdentifier));
}

// The manager is created before the strings and learns of them through its lists at the end. Each
// measurement has to exist before the string that is bound to it.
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
    // Parameter inputs are numbered from 1 and strings from 0, so string 0 takes the parameter ids
    // of input 1.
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

// The grid-support block, the AC bridge module and the device's pair of configuration groups,
// bound to the same blocks as the pair the grid-support block embeds.
void Device::createGridSupportObjects() {
    // The grid-support block needs the synchroniser and the power-flow manager, and the bridge and
    // both configuration groups need the block. This method therefore has to run after
    // createCoreObjects() and createDcSideObjects().
    auto* support =
        new AgfHandle(nullptr, operatingMode(), nominalPower(), gridSync(), powerFlowManager());
    put(slotGridSupport, support);
    // The power-flow manager already holds a reference to this slot, so from here on it sees the
    // bridge's link voltage reference.
    put(slotAcBridge, new DcAcModule(nullptr, &currentController().periphery(), currentController(),
                                     currentController(), &gridSync(), dcLinkMeasurement(), nullptr,
                                     nullptr, operatingMode(), nullptr, support));
    put(slotReactivePowerConfig, new ConfigReactivePower(support->reactiveManager));
    put(slotActivePowerConfig, new ConfigActivePower(powerFlowManager(), support->activePower));
}

void Device::loadConfigurationGroupItems(FileBinaryParameter& file) {
    activePowerConfig().container().load(file);
    reactivePowerConfig().container().load(file);
}

// Lets the loops treat all strings alike. Any index other than the battery's goes to the solar
// strings, so it must be below stringCount.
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
    // The battery's current limit is an object of its own that is merely loaded under the same id
    // as input 3. Doubling one leaves the other alone: variant 4 doubles string 2 but not the
    // battery string.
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

// One file image is offered to three receivers: the registered objects, the nominal power and the
// configuration groups. A set loaded in any other way would miss the last two.
void Device::loadPass(const std::uint8_t* setImage) {
    FileBinaryParameter file(setImage, -1, true);
    ObjectConfigurable::loadAll(file);
    nominalPower().container().load(file);
    loadConfigurationGroupItems(file);
}

// An unknown variant is mapped to the rule none, for which c and r are ignored; loadVariantSets()
// can therefore pass zeros for it.
FilterCapacitance Device::filterCapacitance(std::uint8_t deviceVariant, float c, float r) {
    const std::optional<VariantRow> row = variantRow(deviceVariant);
    return capacitanceOf(row ? row->rule : CapacitanceRule::none, c, r);
}

FilterCapacitance Device::loadVariantSets(std::uint8_t deviceVariant) {
    const std::optional<VariantRow> row = variantRow(deviceVariant);
    if (!row) {
        return filterCapacitance(deviceVariant, 0.0f, 0.0f);
    }
    // The hardware set is loaded second, so it wins wherever both sets carry the same parameter.
    loadPass(defaultSetImage(row->variantSet));
    loadPass(defaultSetImage(row->hardwareSet));
    // The doubling follows both loads, since a load would overwrite it. It happens once, so a
    // limit that a grid set or the external entries bring later is taken as it stands. For
    // variants 5 to 9 the battery's 1000000 W become 2000000 W.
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
    // These are the synchroniser's own parameters; the work arrays keep the capacitance of the
    // variant. resetState() follows the writes so that the restart begins from them.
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
    // Entry 11 copies what entry 8 holds after the parameters were applied, so this line depends
    // on applyAll() having run.
    control.setReal(11, control.real(8));
    control.setInteger(37, 1);
    control.setReal(45, 0.008f);
    control.setReal(23, 1e9f);
    currentController().resetState();
}

// The two rates have to match the callers: step100us() runs each string at 10 kHz and step1ms()
// runs its slower part at 1 kHz. They are set before configure(), so that whatever it derives from
// them is right.
void Device::prepareStrings() {
    for (std::size_t index = 0; index < stringCount; ++index) {
        DcDcStringTarn8& string = dcString(index);
        string.parameters.sampleRate = sampleRate;
        string.parameters.trackingRate = stringTrackingRate;
    }
    configureAndInitializeStrings();
}

// Used at assembly and again at start, because startStrings() changes settings in between. Each
// string is configured before it is initialized, so its state starts from the new configuration.
void Device::configureAndInitializeStrings() {
    for (std::size_t index = 0; index < stringCount; ++index) {
        dcString(index).configure();
        dcString(index).initialize();
    }
}

// Covers the solar strings only, since the battery string is commanded every millisecond in
// commandBattery(). The final configure and initialize, however, run for all strings, the battery
// string included.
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
        // A voltage that is not given leaves the loaded parameter untouched.
        if (isGiven(fixedVoltages[solar])) {
            string.fixedVoltageSetting.value = static_cast<float>(fixedVoltages[solar]);
        }
    }
    configureAndInitializeStrings();
}

void Device::stepStrings100us(const double* stringVoltages, const double* dcLinkHalfVoltages,
                              const double* stringCurrents) {
    // The halves are added in double precision and rounded once; two inputs of 392.5 V give 785 V
    // for every string.
    const float linkVoltage = static_cast<float>(dcLinkHalfVoltages[0] + dcLinkHalfVoltages[1]);
    for (std::size_t index = 0; index < stringCount; ++index) {
        const float voltage = static_cast<float>(stringVoltages[index]);
        DummyDcDcMeasurement& measurement = stringMeasurement(index);
        // The string is bound to this measurement object, so the new voltage has to be in place
        // before the string steps; otherwise the string would work with the value of the previous
        // 100 µs.
        measurement.voltage = voltage;
        measurement.sample(voltage);
        dcString(index).step100us(voltage, linkVoltage, static_cast<float>(stringCurrents[index]));
    }
}

void Device::tickDcSide() {
    // All limits are read before the first string steps, so nothing a string does in its own step
    // can alter what another string is given in the same tick.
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
    // The manager runs after the loop, when every string has finished its millisecond and carries
    // its device limits.
    powerFlowManager().tick();
}

void Device::retuneStringNotches() {
    // A 50 Hz grid has its ripple at 628.3 rad/s, which passes unchanged. A reading of zero, as
    // from a link without ripple, is raised to 314.16 rad/s, so the notches are not tuned to zero.
    const float omega =
        std::clamp(dcLinkMeasurement().rippleAngularFrequency(), notchOmegaMin, notchOmegaMax);
    for (std::size_t index = 0; index < stringCount; ++index) {
        DcDcStringTarn8& string = dcString(index);
        string.setNotchFrequency(omega);
        // Keeps the parameter record in step with the running filter, so the two do not disagree
        // about the frequency.
        string.parameters.notchFrequency = omega;
    }
}

// Objects that refer to others go first: the configuration groups before the grid-support block
// they are bound to, the bridge before that block, the strings before their measurements, and the
// manager after the block and the group built on it.
void Device::releaseDcSideAndGridSupport() {
    delete &activePowerConfig();
    delete &reactivePowerConfig();
    delete &acBridge();
    delete &gridSupport();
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

// The host's grid-code settings into the grid-support blocks, then the blocks start: the
// operating state allows power from here on and the start-up ramp begins.
void Device::applyHostSettingsAtStart(const UserSettings& settings) {
    writeReactivePowerSettings(settings);
    writeDisturbanceSettings(settings);
    writeActivePowerSettings(settings);
    deviceState = deviceStateStarted;
    AgfHandle& support = gridSupport();
    // The settings only take effect with this apply, so it has to follow the three write methods.
    // The ramp is started after the reset, which therefore cannot undo it.
    support.applyParameters();
    support.resetState();
    support.activePower.startStartupRamp();
}

void Device::writeReactivePowerSettings(const UserSettings& settings) {
    ReactivePowerManager& reactive = gridSupport().reactiveManager;
    // The restart comes before the writes, so it cannot discard what the host has given. Settings
    // that are not given leave the manager's values alone.
    reactive.restart();
    if (isGiven(settings.reactivePowerPriority)) {
        // The host's number is turned round: 0 switches power priority on, any other given value
        // switches it off.
        reactive.powerPriorityParameter().value = settings.reactivePowerPriority == 0;
    }
    if (isGiven(settings.reactivePowerMode)) {
        reactive.mode = settings.reactivePowerMode;
    }
    if (isGiven(settings.cosPhiSetpoint)) {
        reactive.cosPhiConstant = settingAsFloat(settings.cosPhiSetpoint);
    }
    // The host has a single time constant, which serves all three constant set-point modes, so a
    // change of mode keeps the same response.
    if (isGiven(settings.reactivePowerTimeConstant)) {
        const float timeConstant = settingAsFloat(settings.reactivePowerTimeConstant);
        reactive.cosPhiConstantTimeConstant = timeConstant;
        reactive.reactiveRelativeConstantTimeConstant = timeConstant;
        reactive.reactiveAbsoluteConstantTimeConstant = timeConstant;
    }
    // Both as the host gives them: the relative one is scaled to a fraction when the reactive
    // power group first commits, before any set-point is computed.
    if (isGiven(settings.reactivePowerAbsSetpoint)) {
        reactive.reactiveAbsoluteConstant = settingAsFloat(settings.reactivePowerAbsSetpoint);
    }
    if (isGiven(settings.reactivePowerRelSetpoint)) {
        reactive.reactiveRelativeConstant = settingAsFloat(settings.reactivePowerRelSetpoint);
    }
}

// The limits are percentages, because the module scales them by 0.01 when it applies them: 40
// becomes 0.4 of the voltage base. They count only while the module's frtMode is set; otherwise
// the apply at the end takes the built-in levels and these values have no effect.
void Device::writeDisturbanceSettings(const UserSettings& settings) {
    GridvoltageDisturbanceHandlingModule& disturbance = gridSupport().disturbanceHandling;
    const double staticLimits[] = {settings.frtStaticLimit1, settings.frtStaticLimit2,
                                   settings.frtStaticLimit3};
    const std::int32_t currentModes[] = {settings.frtCurrentMode1, settings.frtCurrentMode2,
                                         settings.frtCurrentMode3};
    const double factors[] = {settings.frtFactor1, settings.frtFactor2, settings.frtFactor3};
    for (std::size_t level = 0; level < 3; ++level) {
        if (isGiven(staticLimits[level])) {
            disturbance.staticLimit[level].value = settingAsFloat(staticLimits[level]);
        }
        if (isGiven(currentModes[level])) {
            disturbance.currentCalculationMode[level].value = currentModes[level];
        }
        // One gain for both sequences.
        if (isGiven(factors[level])) {
            const float factor = settingAsFloat(factors[level]);
            disturbance.factorPositive[level].value = factor;
            disturbance.factorNegative[level].value = factor;
        }
    }
    disturbance.resetState();
    // Without this call the values above would stay in the parameters. It copies them into the
    // model's record and starts the model again from there.
    disturbance.applyParameters();
}

void Device::writeActivePowerSettings(const UserSettings& settings) {
    AgfActivePower& active = gridSupport().activePower;
    // The host gives the rate as a fraction and the parameter is in percent, so 0.1 becomes 10.
    // The product is formed in double precision before it is narrowed.
    if (isGiven(settings.startupRampRate)) {
        active.startupRampRate.value = settingAsFloat(100.0 * settings.startupRampRate);
    }
    AgfLinePowerActiveOverFrequency::Parameters& frequency = active.frequencyLine.parameters;
    // The table pairs each host value with its parameter, so one loop can skip the values that are
    // not given. A further frequency setting needs only another row.
    const std::pair<double, DataType<float>*> frequencySettings[] = {
        {settings.overFrequencyEnable, &frequency.overEnable},
        {settings.overFrequencyDisable, &frequency.overDisable},
        {settings.overFrequencyGradient, &frequency.overGradient},
        {settings.underFrequencyEnable, &frequency.underEnable},
        {settings.underFrequencyDisable, &frequency.underDisableMin},
        {settings.underFrequencyGradient, &frequency.underGradient},
    };
    for (const auto& [element, parameter] : frequencySettings) {
        if (isGiven(element)) {
            parameter->value = settingAsFloat(element);
        }
    }
    active.resetState();
    active.applyParameters();
}

void Device::stepBoosterlessLinkVoltage() {
    // Without a booster the first solar string feeds the link directly, so it may not be drawn
    // below what the bridge needs; during a disturbance the floor stays where it was.
    if (boosterless().value && !gridSupport().disturbanceHandling.isActivePowerBlocked()) {
        solarString(0).parameters.voltageMin = acBridge().linkVoltageReference;
    }
}

void Device::tickAcBridge() {
    acBridge().tick();
}

// While the grid is synchronised: the host's power and battery commands into the configuration
// groups, the grid-support task and the controller's new set-points. Otherwise the controller
// keeps its last set-points.
void Device::tickGridSupport(const UserSettings& settings, const double* batteryInputs) {
    // The early return skips the battery command as well: a change of the battery enable or its
    // limits reaches the battery string only once the grid is synchronised.
    if (!gridSync().isSynchronised()) {
        return;
    }
    // A battery enable that is not a number counts as enabled.
    const bool batteryEnabled = batteryInputs[0] != 0.0;
    commandBattery(settings, batteryInputs, batteryEnabled);
    // The items written by commandBattery() are only requests until apply() passes them on. Both
    // groups are applied before the grid-support tick, so the host's commands of this millisecond
    // count in this millisecond.
    activePowerConfig().apply();
    gridSupport().activePower.frequencyLine.setStorageAvailable(batteryEnabled);
    writeReactivePowerItems(settings);
    reactivePowerConfig().apply();
    gridSupport().tick();
    handSetpointsToController(settings);
}

// Of batteryInputs, element 1 is a limit on the active power share, element 2 the scheduled power,
// and elements 3 and 4 go to the power-flow manager. Both branches write the battery's mode and
// every limit, so nothing of the previous state remains in the string.
void Device::commandBattery(const UserSettings& settings, const double* batteryInputs,
                            bool batteryEnabled) {
    ConfigActivePower& active = activePowerConfig();
    ValueItem& reduction = active.item(ConfigActivePower::reductionPercent);
    DcDcStringBatteryTarn8& battery = batteryString();
    if (batteryEnabled) {
        // The lower of the host's limit and the battery's; the battery never turns it into a
        // demand to draw power.
        if (const std::optional<double> share =
                lowerShare(settings.activePowerLimit, batteryInputs[1])) {
            // Host 0.8 and battery 0.6 pass 0.6 on for conversion; a battery limit of −0.1 is the
            // lower one and becomes 0. When neither gives a limit, the item keeps its last value.
            reduction.value = *share < 0.0 ? 0.0f : settingAsPercent(*share);
        }
        active.item(ConfigActivePower::scheduledPower).value = settingAsFloat(batteryInputs[2]);
        powerFlowManager().setExternalBatteryCommand(1, settingAsFloat(batteryInputs[3]),
                                                     settingAsFloat(batteryInputs[4]), 1);
        battery.setBatteryMode(DcDcStringBatteryTarn8::batteryOn);
        battery.setVoltageLimit(batteryLimitOpen);
        battery.setCurrentLimits(batteryLimitOpen, batteryLimitOpen);
        battery.setPowerLimits(batteryLimitOpen, batteryLimitOpen);
    } else {
        // Only the host's limit counts while the battery is off. The scheduled power item is not
        // touched here and keeps the value last written with the battery on.
        if (isGiven(settings.activePowerLimit)) {
            reduction.value = settingAsPercent(settings.activePowerLimit);
        }
        powerFlowManager().setExternalBatteryCommand(0, 0.0f, 0.0f, 0);
        battery.setBatteryMode(DcDcStringBatteryTarn8::batteryOff);
        battery.setVoltageLimit(batteryLimitOpen);
        // Zero current and power limits hold the battery string still in addition to its mode
        // being off.
        battery.setCurrentLimits(0.0f, 0.0f);
        battery.setPowerLimits(0.0f, 0.0f);
    }
}

// Runs every millisecond, so the host can change its reactive power settings during operation.
// They go through the group's items here, whereas writeReactivePowerSettings() sets the manager
// directly at start.
void Device::writeReactivePowerItems(const UserSettings& settings) {
    if (isGiven(settings.reactivePowerPriority)) {
        gridSupport().reactiveManager.powerPriorityParameter().value =
            settings.reactivePowerPriority == 0;
    }
    ConfigReactivePower& reactive = reactivePowerConfig();
    if (isGiven(settings.reactivePowerMode)) {
        reactive.item(ConfigReactivePower::mode).value =
            settingAsUnsignedFloat(settings.reactivePowerMode);
    }
    if (isGiven(settings.cosPhiSetpoint)) {
        reactive.item(ConfigReactivePower::cosPhiSetpoint).value =
            settingAsFloat(settings.cosPhiSetpoint);
        // A negative cos phi asks for inductive (under-excited) reactive power.
        reactive.item(ConfigReactivePower::cosPhiInductive).value =
            settings.cosPhiSetpoint < 0.0 ? 1.0f : 0.0f;
    }
    if (isGiven(settings.reactivePowerTimeConstant)) {
        const float timeConstant = settingAsFloat(settings.reactivePowerTimeConstant);
        reactive.item(ConfigReactivePower::cosPhiTimeConstant).value = timeConstant;
        reactive.item(ConfigReactivePower::absoluteTimeConstant).value = timeConstant;
        reactive.item(ConfigReactivePower::relativeTimeConstant).value = timeConstant;
    }
    if (isGiven(settings.reactivePowerAbsSetpoint)) {
        reactive.item(ConfigReactivePower::absoluteSetpoint).value =
            settingAsFloat(settings.reactivePowerAbsSetpoint);
    }
    if (isGiven(settings.reactivePowerRelSetpoint)) {
        reactive.item(ConfigReactivePower::relativeSetpoint).value =
            settingAsFloat(settings.reactivePowerRelSetpoint);
    }
}

// The current limit, the grid-support set-points and the disturbance handling's rewrite of them,
// handed to the current controller.
void Device::handSetpointsToController(const UserSettings& settings) {
    // A start command that is not a number counts as given: the current limit stays open.
    const bool started = settings.startCommand != 0.0;
    // A maximum of 30 A gives a limit of 21.2 A, and three times that, 63.6 A, is what
    // computeSetpoints() may share out over the legs. Without a start command both are zero.
    const float peakCurrentLimit = started ? apparentCurrentMax().value * halfSqrt2 : 0.0f;
    DcAcControllerDDSRF& controller = currentController();
    controller.setPeakCurrentLimit(peakCurrentLimit);

    AgfHandle& support = gridSupport();
    float activeCurrent = 0.0f;   // [A RMS], sum over the legs
    float reactiveCurrent = 0.0f; // [A RMS], sum over the legs
    float activePower = 0.0f;     // [W]
    float reactivePower = 0.0f;   // [var]
    support.computeSetpoints(acLegs * peakCurrentLimit, activeCurrent, reactiveCurrent, activePower,
                             reactivePower);
    // The power set-points are handed over before the disturbance handling and are not rewritten
    // by it; only the four currents below are.
    controller.activePowerSetpoint = activePower;
    controller.reactivePowerSetpoint = reactivePower;

    // Per-phase peak currents for the disturbance handling and the controller.
    float positiveD = sqrt2 * activeCurrent / acLegs;
    float positiveQ = sqrt2 * reactiveCurrent / acLegs;
    float negativeD = 0.0f;
    float negativeQ = 0.0f;
    // The four currents are passed by name and come back changed. The negative-sequence pair goes
    // in as zero, so a non-zero value afterwards comes from the disturbance handling alone.
    support.applyDisturbanceHandling(positiveD, positiveQ, negativeD, negativeQ);
    controller.setPositiveSetpoint(positiveD, positiveQ);
    controller.setNegativeSetpoint(negativeD, negativeQ);
}

// The strings are started last, after the operating state has been set to started and the
// grid-support block has its settings. The device must have been assembled before.
void Device::onStart(const UserSettings& settings) {
    gridSync().startSync(Ac3PGridsyncModule::startSynchronise);
    applyHostSettingsAtStart(settings);
    startStrings(settings);
}

void Device::step100us(const double* stringVoltages, const double* dcLinkHalfVoltages,
                       const double* phaseVoltages, const double* stringCurrents,
                       const double* phaseCurrents) {
    // The order follows the signals: the link and the grid are sampled first, so the controller
    // works with values of this step, and the strings come last.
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
    // The same three phase voltages fill both voltage groups of the call, as the host supplies
    // only one set of them.
    currentController().step(ia, ib, ic, ua, ub, uc, ua, ub, uc);

    stepBoosterlessLinkVoltage();
    stepStrings100us(stringVoltages, dcLinkHalfVoltages, stringCurrents);
}

// The synchroniser no longer sees the grid, so its angle drifts from the grid's: it drops
// synchronisation and starts over as at the start command, and the controller's set-points fall
// to 0, so that the bridge feeds no current at an angle it does not know. While the voltages stay
// unobserved the synchroniser is kept waiting, before any grid check; once they are good again it
// goes through its normal restart, and the grid support hands new set-points when it is back in
// step. Before the start command nothing is synchronising and nothing changes.
void Device::onGridUnobserved() {
    Ac3PGridsyncModule& sync = gridSync();
    const std::int32_t state = sync.syncState();
    if (state == Ac3PGridsyncModule::stateIdle || state == Ac3PGridsyncModule::stateWaiting) {
        return;
    }
    sync.startSync(Ac3PGridsyncModule::startSynchronise);
    DcAcControllerDDSRF& controller = currentController();
    controller.activePowerSetpoint = 0.0f;
    controller.reactivePowerSetpoint = 0.0f;
    controller.setPositiveSetpoint(0.0f, 0.0f);
    controller.setNegativeSetpoint(0.0f, 0.0f);
}

void Device::step1ms(const UserSettings& settings, const double* batteryInputs) {
    // The synchroniser ticks before the grid support, which asks it whether the grid is
    // synchronised. The DC side also ticks first, so the grid support sees the power-flow
    // manager's state of this millisecond.
    tickAcBridge();
    gridSync().tick();
    tickDcSide();
    tickGridSupport(settings, batteryInputs);
    // The phase sequence and any new set-points are in place before the controller ticks, so it
    // uses them without a delay of one millisecond.
    currentController().setPhaseSequence(gridSync().getPhaseSequence());
    currentController().tick();
}

void Device::step1s() {
    retuneStringNotches();
}

// Needs a completely assembled device, because each delete goes through its slot.
void Device::teardown() {
    releaseDcSideAndGridSupport();
    // The periphery is reachable only through the controller, so it has to be deleted while the
    // controller still exists.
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
    // These two go last because many of the objects deleted above were given references to them.
    delete &nominalPower();
    delete &operatingMode();
    // Clearing the slots after the last delete leaves no stale pointers behind; outputs() looks at
    // the battery slot to tell whether the strings exist.
    for (std::size_t slot = 0; slot < slotCount; ++slot) {
        slots_[slot] = nullptr;
    }
}

DeviceOutputs Device::outputs() const {
    DeviceOutputs out;
    writeOutputs(out.stringCurrentCommands.data(), out.phaseCurrentReferences.data());
    return out;
}

void Device::writeOutputs(double* stringCurrentCommands, double* phaseCurrentReferences) const {
    if (slots_[slotBatteryString] != nullptr) {
        for (std::size_t solar = 0; solar < solarStringCount; ++solar) {
            stringCurrentCommands[solar] = currentCommand(solarString(solar).signals);
        }
        stringCurrentCommands[batteryStringIndex] = currentCommand(batteryString().signals);
    } else {
        std::fill_n(stringCurrentCommands, stringCount, 0.0);
    }
    const DcAcControllerDDSRF& controller = currentController();
    for (std::size_t phase = 0; phase < 3; ++phase) {
        phaseCurrentReferences[phase] =
            static_cast<double>(controller.phaseCurrentReference(phase));
    }
}
