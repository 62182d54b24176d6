import { mount } from '@vue/test-utils';
import { describe, expect, it } from 'vitest';
import { defineComponent, h, onUpdated, ref } from 'vue';
import { useAlertText, type AlertText } from './use_alert_text';

// A region bound to the alert text, recording what it showed at each render.
function region() {
  const rendered: string[] = [];
  let alert!: AlertText;
  const paragraph = ref<HTMLElement | null>(null);
  const wrapper = mount(
    defineComponent({
      setup() {
        alert = useAlertText();
        onUpdated(() => rendered.push(paragraph.value?.textContent ?? ''));
        return () => h('p', { ref: paragraph, role: 'alert' }, alert.text.value);
      },
    }),
  );
  return { rendered, alert: () => alert, wrapper };
}

describe('useAlertText', () => {
  it('renders the region empty before each text, so the same failure twice is spoken twice', async () => {
    const { rendered, alert } = region();
    await alert().show('Couldn’t uphold the claim.');
    await alert().show('Couldn’t uphold the claim.');
    await Promise.resolve();
    expect(rendered.filter((text) => text !== '').length).toBe(2);
    expect(rendered).toEqual(['Couldn’t uphold the claim.', '', 'Couldn’t uphold the claim.']);
  });

  it('a later text wins over one still waiting, and clear cancels both', async () => {
    const { alert } = region();
    const first = alert().show('first');
    const second = alert().show('second');
    await Promise.all([first, second]);
    expect(alert().text.value).toBe('second');
    const third = alert().show('third');
    alert().clear();
    await third;
    expect(alert().text.value).toBe('');
  });
});
