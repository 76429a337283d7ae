// Operations the run sequence already calls at their places but that are not built yet.
// Each does nothing, so a run with them removes nothing and starts nothing. Each goes
// from this file when its real version is added.
#include "../external/external.h"
#include "../stages/stages.h"


void runPreUninstallCommand() {}
void openFinishingPage(const char*, const char*) {}
void scheduleSelfDeletion() {}
