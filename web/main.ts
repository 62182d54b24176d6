// Start-up: the claims refresh first, then the application with its store and router,
// mounted on #app, with links marked data-ext sent to the default browser. The first
// navigation reads the set-up progress through the route guard.

import { createPinia } from 'pinia';
import { createApp } from 'vue';
import App from './App.vue';
import { startClaimsRefresh } from './account/claims_refresh';
import { exposeForAutomation } from './automation_hook';
import { platform } from './platform/index';
import { routeExternalLinks } from './platform/external_links';
import { createAppRouter } from './router';
import './styles/tokens.css';
import './styles/base.css';

startClaimsRefresh();
const app = createApp(App);
app.use(createPinia());
app.use(createAppRouter());
app.mount('#app');
routeExternalLinks(document, platform);
exposeForAutomation();
