// The set-up screens after the welcome step, loaded together by the router the first time one
// of them is shown: they follow one another, so one request serves the whole set-up.

export { default as AiStep } from './onboarding/AiStep.vue';
export { default as IdentityStep } from './onboarding/IdentityStep.vue';
export { default as RegisterStep } from './onboarding/RegisterStep.vue';
export { default as SignIn } from './onboarding/SignIn.vue';
export { default as StepPlaceholder } from './onboarding/StepPlaceholder.vue';
export { default as BuildStep } from './onboarding/construction/BuildStep.vue';
export { default as RevealStep } from './onboarding/construction/RevealStep.vue';
export { default as SourcesStep } from './onboarding/sources/SourcesStep.vue';

// The benchmarks' timing of the sample mailbox's ingestion (under WebDriver only) runs the
// sources step's code, so it comes with it rather than as a chunk of its own.
export { timeSampleIngestion } from './onboarding/sources/ingestion_timing';
