// The workspace's screens, loaded together by the router the first time one of them is shown:
// they share the workspace frame and its stores.

export { default as BriefingView } from './briefing/BriefingView.vue';
export { default as CommitmentsView } from './commitments/CommitmentsView.vue';
export { default as CapabilityView } from './workspace/CapabilityView.vue';
export { default as PlaceholderView } from './workspace/PlaceholderView.vue';
export { default as ProjectsView } from './workspace/ProjectsView.vue';
export { default as ReviewView } from './workspace/ReviewView.vue';
export { default as SettingsView } from './workspace/SettingsView.vue';

// The benchmarks' timing of a capability list (under WebDriver only) runs the list's code, so
// it comes with it rather than as a chunk of its own.
export { timeCapList } from './workspace/cap_list_timing';
