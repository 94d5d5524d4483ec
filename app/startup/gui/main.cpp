// The graphical program vorteqlite: the shared start-up and shut-down with the
// controller in its window run. "--cli" is refused, single-action texts are
// shown in a dialog, and without a display the program says so and ends.

#include <GuiProgram.h>
#include <ProgramEntry.h>

int main(int argc, char** argv)
{
    if (const std::optional<int> code = GuiProgram::prepareDisplay(argc, argv)) {
        return *code;
    }
    return ProgramEntry::run(argc, argv, GuiProgram::hooks());
}
