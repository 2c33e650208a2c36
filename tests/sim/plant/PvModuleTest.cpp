#include "sim/plant/PvArray.h"
#include "sim/plant/PvModule.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

PvModuleData module(double isc, double voc, double impp, double vmpp, int cells) {
    PvModuleData data;
    data.isc = isc;
    data.voc = voc;
    data.impp = impp;
    data.vmpp = vmpp;
    data.cells = cells;
    return data;
}

// One module alone, to read its curve.
PvArray single(const PvModuleData& data, PvConditions conditions = {}) {
    PvArrayConfig config;
    config.module = data;
    PvArray array(config);
    array.setConditions(conditions);
    return array;
}

struct DataSheet {
    const char* name;
    PvModuleData data;
};

const DataSheet sheets[] = {
    {"60 cells, FF 0.77", module(9.5, 40.0, 9.0, 32.5, 60)},
    {"72 cells, FF 0.80", module(10.2, 49.5, 9.7, 41.6, 72)},
    {"thin film, FF 0.65", module(2.5, 90.0, 2.1, 70.0, 108)},
    {"given ideality 1.0", [] {
         PvModuleData data = module(9.5, 40.0, 9.0, 32.5, 60);
         data.ideality = 1.0;
         return data;
     }()},
};

class DataSheetFit : public testing::TestWithParam<DataSheet> {};

TEST_P(DataSheetFit, CurvePassesThroughTheDataSheetPointsWithItsPeakAtTheMaximumPowerPoint) {
    const PvModuleData& data = GetParam().data;
    ASSERT_FALSE(PvModule::check(data)) << *PvModule::check(data);
    const PvModule fitted(data);
    const DiodeCircuit& c = fitted.standard();
    EXPECT_GE(c.seriesResistance, 0.0);
    EXPECT_GT(c.shuntResistance, 0.0);
    EXPECT_GT(c.saturationCurrent, 0.0);

    const PvArray array = single(data);
    EXPECT_NEAR(array.currentAt(0.0), data.isc, 1e-9 * data.isc);
    EXPECT_NEAR(array.currentAt(data.voc), 0.0, 1e-9 * data.isc);
    EXPECT_NEAR(array.currentAt(data.vmpp), data.impp, 1e-9 * data.isc);
    EXPECT_NEAR(array.maximumPower(), data.impp * data.vmpp, 1e-6 * data.impp * data.vmpp);
    EXPECT_NEAR(array.maximumPowerVoltage(), data.vmpp, 1e-3 * data.vmpp);
}

INSTANTIATE_TEST_SUITE_P(Modules, DataSheetFit, testing::ValuesIn(sheets),
                         [](const testing::TestParamInfo<DataSheet>& sheet) {
                             std::string name = sheet.param.name;
                             for (char& ch : name) {
                                 ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             }
                             return name;
                         });

TEST(PvModule, TemperatureMovesIscAndVocByTheirCoefficients) {
    const PvModuleData data = module(9.5, 40.0, 9.0, 32.5, 60);
    const PvArray hot = single(data, {1000.0, 50.0, 0.0, 200.0});
    EXPECT_NEAR(hot.currentAt(0.0), 9.5 * (1.0 + 0.0005 * 25.0), 1e-9);
    EXPECT_NEAR(hot.voltageAt(0.0), 40.0 * (1.0 - 0.003 * 25.0), 1e-9);
    EXPECT_LT(hot.maximumPower(), 9.0 * 32.5);
}

TEST(PvModule, HalfTheIrradianceHalvesTheCurrentAndLowersVocByTheDiodeLaw) {
    const PvModuleData data = module(9.5, 40.0, 9.0, 32.5, 60);
    const PvModule fitted(data);
    const PvArray half = single(data, {500.0, 25.0, 0.0, 200.0});
    EXPECT_NEAR(half.currentAt(0.0), 9.5 / 2.0, 1e-3);
    // Open circuit: ln 2 of the modified thermal voltage lower (the shunt shifts it slightly).
    const double expected = 40.0 - fitted.standard().thermalVoltage * std::log(2.0);
    EXPECT_NEAR(half.voltageAt(0.0), expected, 0.05);
}

TEST(PvModule, DataTheSingleDiodeCircuitCannotReachAreRefused) {
    const PvModuleData cases[] = {
        module(0.0, 40.0, 9.0, 32.5, 60),   // no current
        module(9.5, 40.0, 9.6, 32.5, 60),   // impp above isc
        module(9.5, 40.0, 9.0, 41.0, 60),   // vmpp beyond voc
        module(9.5, 40.0, 9.0, 32.5, 0),    // no cells
        module(10.0, 40.0, 9.99, 39.9, 60), // fill factor near 1
    };
    for (const PvModuleData& data : cases) {
        EXPECT_TRUE(PvModule::check(data).has_value())
            << data.isc << " " << data.voc << " " << data.impp << " " << data.vmpp;
    }
    PvModuleData ideal = module(9.5, 40.0, 9.0, 32.5, 60);
    ideal.ideality = 2.5; // far too soft a diode for this fill factor
    EXPECT_TRUE(PvModule::check(ideal).has_value());
}

TEST(LambertW, SolvesWPlusLogWForExponentsFarBeyondTheDoubleRange) {
    for (double x : {-700.0, -30.0, -1.0, 0.0, 1.0, 2.5, 40.0, 1e3, 1e6, 1e9}) {
        for (double guess : {0.0, 1e-300, 0.5, 1e300}) {
            const double w = lambertWOfExp(x, guess);
            ASSERT_TRUE(w > 0.0) << x;
            EXPECT_NEAR(w + std::log(w), x, 1e-12 * std::fmax(1.0, std::fabs(x))) << x << " " << guess;
        }
    }
    EXPECT_NEAR(lambertWOfExp(0.0), 0.56714329040978384, 1e-15);
    EXPECT_EQ(lambertWOfExp(-800.0), 0.0); // e^-800 is below the smallest double
}

} // namespace
