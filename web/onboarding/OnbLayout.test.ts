import { mount } from '@vue/test-utils';
import { describe, expect, it } from 'vitest';
import OnbLayout from './OnbLayout.vue';
import { onboardingSteps, type OnboardingStepKey } from './onboarding_steps';

function render(stepKey: OnboardingStepKey, stepSub?: string) {
  return mount(OnbLayout, {
    props: stepSub === undefined ? { stepKey } : { stepKey, stepSub },
    slots: { lead: 'Lead text', default: '<h1>Step body</h1>' },
  });
}

describe('OnbLayout step list', () => {
  it('lists the six steps in order, numbered from 1', () => {
    const items = render('welcome').findAll('ol li');
    expect(items.map((item) => item.get('.step-marker').text())).toEqual(['1', '2', '3', '4', '5', '6']);
    expect(items.map((item) => item.get('.step-label').text())).toEqual(['Welcome', 'Create account', 'Identity', 'AI service', 'Sources', 'Construction']);
  });

  it.each([
    ['welcome', ['active', 'waiting', 'waiting', 'waiting', 'waiting', 'waiting']],
    ['identity', ['done', 'done', 'active', 'waiting', 'waiting', 'waiting']],
    ['ai', ['done', 'done', 'done', 'active', 'waiting', 'waiting']],
    ['build', ['done', 'done', 'done', 'done', 'done', 'active']],
  ] as const)('on %s marks the steps %j', (stepKey, expected) => {
    const items = render(stepKey).findAll('ol li');
    expect(items.map((item) => item.attributes('data-state'))).toEqual(expected);
    expect(items.map((item) => item.attributes('aria-current') ?? null)).toEqual(expected.map((state) => (state === 'active' ? 'step' : null)));
  });

  it('shows stepSub beside the active step only', () => {
    const wrapper = render('ai', 'Give it a mind');
    const subs = wrapper.findAll('.step-sub');
    expect(subs).toHaveLength(1);
    expect(wrapper.get('[aria-current="step"]').text()).toContain('Give it a mind');
    expect(render('ai').find('.step-sub').exists()).toBe(false);
  });

  it('tells assistive technology which steps are done', () => {
    const items = render('identity').findAll('ol li');
    expect(items.map((item) => item.find('.visually-hidden').exists())).toEqual(onboardingSteps.map((_step, index) => index < 2));
  });
});

describe('OnbLayout frame', () => {
  it('puts the brand line, the lead slot and the version label in the side column', () => {
    const side = render('welcome').get('aside');
    expect(side.get('.brand').text()).toMatch(/^Q?\s*Quellion · Orvex$/);
    expect(side.get('.brand-mark').attributes('aria-hidden')).toBe('true');
    expect(side.text()).toContain('Lead text');
    expect(side.find('[aria-label="app version"]').exists()).toBe(true);
  });

  it('holds the default slot in a main area that takes focus programmatically only', () => {
    const main = render('welcome').get('main');
    expect(main.attributes('id')).toBe('main');
    expect(main.attributes('tabindex')).toBe('-1');
    expect(main.get('h1').text()).toBe('Step body');
    expect(main.text()).not.toContain('Lead text');
  });
});
