import { describe, expect, it } from 'vitest';
import type { Progress, StepProgress } from './onboarding_model';
import { onboardingSteps } from './onboarding_steps';
import { resolveOnboardingRoute, resumePath, startLanding, stepRank } from './route_guard';

// Progress with the first `done` steps done.
function progress(done: number): Progress {
  return Object.fromEntries(onboardingSteps.map((step, index) => [step.key, (index < done ? 'done' : 'pending') as StepProgress])) as Progress;
}

const ONBOARDING_PATHS = [...onboardingSteps.map((step) => step.path), '/setup/ready'];

describe('resolveOnboardingRoute', () => {
  it.each([
    // A fresh install: everything before the reveal leads to /welcome; /login always answers.
    { state: 'fresh', done: 0, revealed: false, signedIn: false, path: '/', to: '/welcome' },
    { state: 'fresh', done: 0, revealed: false, signedIn: false, path: '/welcome', to: '/welcome' },
    { state: 'fresh', done: 0, revealed: false, signedIn: false, path: '/register', to: '/welcome' },
    { state: 'fresh', done: 0, revealed: false, signedIn: false, path: '/setup/ready', to: '/welcome' },
    { state: 'fresh', done: 0, revealed: false, signedIn: false, path: '/review', to: '/welcome' },
    { state: 'fresh', done: 0, revealed: false, signedIn: false, path: '/login', to: '/login' },
    { state: 'fresh', done: 0, revealed: false, signedIn: false, path: '/nowhere', to: '/welcome' },
    // Welcome and register done: back and the first incomplete step only.
    { state: 'two done', done: 2, revealed: false, signedIn: true, path: '/welcome', to: '/welcome' },
    { state: 'two done', done: 2, revealed: false, signedIn: true, path: '/register', to: '/register' },
    { state: 'two done', done: 2, revealed: false, signedIn: true, path: '/setup/identity', to: '/setup/identity' },
    { state: 'two done', done: 2, revealed: false, signedIn: true, path: '/setup/ai', to: '/setup/identity' },
    { state: 'two done', done: 2, revealed: false, signedIn: true, path: '/projects', to: '/setup/identity' },
    // All six done, not revealed: the seven onboarding paths, else /setup/ready.
    { state: 'six done', done: 6, revealed: false, signedIn: true, path: '/', to: '/setup/ready' },
    { state: 'six done', done: 6, revealed: false, signedIn: true, path: '/cap/people', to: '/setup/ready' },
    { state: 'six done', done: 6, revealed: false, signedIn: false, path: '/login', to: '/login' },
    // Revealed and signed in: set-up paths lead to the workspace.
    { state: 'revealed', done: 6, revealed: true, signedIn: true, path: '/setup/identity', to: '/' },
    { state: 'revealed', done: 6, revealed: true, signedIn: true, path: '/setup/ready', to: '/' },
    { state: 'revealed', done: 6, revealed: true, signedIn: true, path: '/review', to: '/review' },
    { state: 'revealed', done: 6, revealed: true, signedIn: true, path: '/cap/commitments', to: '/cap/commitments' },
    { state: 'revealed', done: 6, revealed: true, signedIn: true, path: '/', to: '/' },
    // Revealed and signed out: the workspace needs an account.
    { state: 'revealed', done: 6, revealed: true, signedIn: false, path: '/', to: '/login' },
    { state: 'revealed', done: 6, revealed: true, signedIn: false, path: '/setup/identity', to: '/login' },
    { state: 'revealed', done: 6, revealed: true, signedIn: false, path: '/login', to: '/login' },
  ])('$state, signed in $signedIn: $path → $to', ({ done, revealed, signedIn, path, to }) => {
    expect(resolveOnboardingRoute({ steps: progress(done), revealed }, signedIn, path)).toBe(to);
  });

  it('with all six done, every onboarding path is allowed', () => {
    for (const path of ONBOARDING_PATHS) expect(resolveOnboardingRoute({ steps: progress(6), revealed: false }, false, path)).toBe(path);
  });

  it('lets a deferred AI step through to sources and build, and no further', () => {
    const steps = { ...progress(3), ai: 'done' as const };
    expect(resolveOnboardingRoute({ steps, revealed: false }, true, '/setup/sources')).toBe('/setup/sources');
    expect(resolveOnboardingRoute({ steps, revealed: false }, true, '/setup/build')).toBe('/setup/sources');
  });
});

describe('resumePath and stepRank', () => {
  it.each([
    [0, '/welcome'],
    [3, '/setup/ai'],
    [6, '/setup/ready'],
  ])('with %i steps done resumes at %s', (done, path) => {
    expect(resumePath({ steps: progress(done) })).toBe(path);
  });

  it('ranks the steps by the table, "ready" last and unknown keys first', () => {
    expect(['welcome', 'register', 'identity', 'ai', 'sources', 'build', 'ready', 'bogus'].map(stepRank)).toEqual([0, 1, 2, 3, 4, 5, 6, 0]);
  });
});

describe('startLanding', () => {
  it.each([
    [null, '2024-04-01', null],
    ['2024-04-01', '2024-04-01', null],
    ['2024-03-31', '2024-04-01', '/briefing'],
    ['2023-12-31', '2024-01-01', '/briefing'],
    ['2024-04-02', '2024-04-01', null],
  ])('revealed on %s, today %s → %s', (revealedOn, today, to) => {
    expect(startLanding(revealedOn, today)).toBe(to);
  });
});
