#include "sim/commands/FmuCommand.h"

#include "sim/engine/InverterBlock.h"
#include "sim/fmu/FmuPackage.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

struct FmuOptions {
    std::string scenario;
    std::string output;
    std::string form = "inverter";
    int fmiVersion = 2;
};

// The FMU's own binary: $VELTRAX_FMU_BINARY, else beside the block library.
std::filesystem::path fmuBinaryPath(const std::filesystem::path& blockLibrary) {
    if (const char* configured = std::getenv("VELTRAX_FMU_BINARY")) {
        return configured;
    }
    return blockLibrary.parent_path() / "libveltrax_fmu.so";
}

int buildFmuFile(const FmuOptions& options) {
    FmuBuildRequest request;
    request.scenario = options.scenario;
    request.output = options.output;
    request.form = *formNamed(options.form);
    request.fmiVersion = options.fmiVersion;
    request.blockLibrary = InverterBlock::defaultLibraryPath();
    request.fmuBinary = fmuBinaryPath(request.blockLibrary);
    request.firmwareLibrary = request.blockLibrary.parent_path() / "libfirmware.so";
    request.generationTool = std::string("veltrax ") + toolVersion();
    if (request.output.extension() != ".fmu") {
        std::fprintf(stderr, "veltrax fmu: the output '%s' does not end in .fmu\n",
                     options.output.c_str());
        return exitUsage;
    }
    if (const std::optional<std::string> fault = buildFmu(request)) {
        std::fprintf(stderr, "veltrax fmu: %s\n", fault->c_str());
        return exitFailure;
    }
    std::printf("%s: FMI %d.0 co-simulation FMU, %s form, model identifier %s\n",
                options.output.c_str(), options.fmiVersion, options.form.c_str(),
                modelIdentifierFor(request.output).c_str());
    return exitOk;
}

} // namespace

void addFmuCommand(CommandContext context) {
    int& status = context.status;
    auto* command = context.app.add_subcommand(
        "fmu", "Pack the block for a scenario as an FMI 2.0 or 3.0 co-simulation FMU (x86-64 Linux)");
    auto options = std::make_shared<FmuOptions>();
    command->add_option("SCENARIO", options->scenario, "Scenario file (TOML)")->required();
    command->add_option("-o,--output", options->output, "The FMU to write, NAME.fmu")
        ->required();
    command
        ->add_option("--form", options->form,
                     "inverter: block, DC plant and LC filter cut at the PCC (inputs the PCC "
                     "voltages, outputs the grid currents); block: the bare block's ports")
        ->check(CLI::IsMember({"inverter", "block"}));
    command->add_option("--fmi-version", options->fmiVersion, "2 (the default) or 3")
        ->check(CLI::IsMember({2, 3}));
    command->callback([options, &status] { status = buildFmuFile(*options); });
}
