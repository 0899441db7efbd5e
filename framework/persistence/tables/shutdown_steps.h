// Steps of the components above start-up that DeInitCorbel runs before its own: a component
// that keeps process-wide state (personality definitions, for one) registers how to free it
// when it first builds that state, so that start-up and shutdown need not know it.
#pragma once

namespace corbel::persistence {

// Registers `step` to run at the next DeInitCorbel, before the tables are unloaded; steps run
// newest first, each once, and are then forgotten. Registering the same step twice runs it once.
void AddShutdownStep(void (*step)());

// Runs the registered steps and forgets them (DeInitCorbel).
void RunShutdownSteps();

}  // namespace corbel::persistence
